import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { loadedState, openEditor, settled, signIn } from '../support/editor.mjs';
import { received } from '../support/plugin-host.mjs';
import { editorSession } from '../support/session.mjs';

type Editor = Awaited<ReturnType<typeof openEditor>>;

// The catalogue's analysis facts (key, root note, an estimated tempo), its Key filter and
// "More like this". A service from before them sends none of the facts and has no
// similar sounds; the expectations follow what the backend itself answers, so these
// tests hold against either, and against the stand-in, which has them all.
const session = editorSession();

const samples = (page: Page) => page.getByRole('grid', { name: 'Samples' });
const rowNames = (page: Page) => samples(page).getByRole('row').evaluateAll((rows) => rows.map((row) => row.getAttribute('aria-label')));
const status = (page: Page) => page.locator('.catalogue .list-status');
// Its name holds the key chosen too, as the label around it reads.
const keyFilter = (page: Page) => page.getByRole('combobox', { name: /^Key\b/ });
const back = (page: Page) => page.getByRole('button', { name: 'Back to search', exact: true });
/** The search requests the page made, as their query strings. */
function searches(page: Page): string[] {
  const seen: string[] = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.pathname === '/api/v1/samples') seen.push(url.search);
  });
  return seen;
}

async function browsing(options: Parameters<typeof openEditor>[2] = {}): Promise<Editor & { asked: string[] }> {
  const opened = await session.open(options);
  const asked = searches(opened.page);
  await opened.plugin.waitForLog(received('ping'));
  await signIn(opened.page, session.backend.credentials);
  await samples(opened.page).getByRole('row').first().waitFor();
  await opened.plugin.waitForLog(received('tokens'));
  return { ...opened, asked };
}

/** The names of what the backend lists as like a sample, or null when it has no such list. */
async function similarNames(id: string | number): Promise<string[] | null> {
  const items = await session.backend.similarTo(id);
  return items && items.map((s: { name: string }) => s.name);
}

const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
const noteName = (note: number) => `${NOTE_NAMES[note % 12]}${Math.floor(note / 12) - 1}`;

describe(`the catalogue against the ${process.env.VANTREL_SERVER ? 'service' : 'stand-in'}`, () => {
  it('each row shows the key, the root note and an estimated tempo\'s mark the service gives, and nothing it does not', async () => {
    const { page } = await browsing();
    const listed = await session.backend.catalogue();
    for (const sample of listed.slice(0, 12)) {
      const row = samples(page).getByRole('row', { name: sample.name, exact: true });
      await row.waitFor();
      expect(await row.locator('.row-key').allTextContents(), sample.name).toEqual(sample.key ? [sample.key] : []);
      expect(await row.locator('.row-root').allTextContents(), sample.name)
        .toEqual(Number.isInteger(sample.rootNote) ? [`root ${noteName(sample.rootNote)}`] : []);
      const estimated = sample.bpmSource === 'estimated' && sample.bpm !== null;
      expect(await row.getByRole('img', { name: 'estimated', exact: true }).count(), sample.name).toBe(estimated ? 1 : 0);
    }
  });

  it('the Key filter asks the service for one key, and Any lists every sample again', async () => {
    const { page, asked } = await browsing();
    const before = await rowNames(page);
    // A key the backend gives a sample; a service from before keys gives none.
    const known = (await session.backend.catalogue()).find((s) => typeof s.key === 'string')?.key ?? null;
    const key = known ?? 'A minor';
    await keyFilter(page).selectOption(key);
    await expect.poll(() => asked.some((query) => new URLSearchParams(query).get('key') === key)).toBe(true);
    expect(asked.find((query) => query.includes('key='))).toContain(`key=${encodeURIComponent(key)}`);
    if (known !== null) {
      // Only samples in that key are listed, each saying so.
      await expect.poll(async () => {
        const keys = await samples(page).locator('.row-key').allTextContents();
        return keys.length > 0 && keys.length === (await rowNames(page)).length && keys.every((k) => k === key);
      }).toBe(true);
    } else {
      // One from before ignores the filter: the page goes on listing what it answers.
      await expect.poll(() => status(page).textContent()).toMatch(/^\d+\+? samples?/);
    }
    await keyFilter(page).selectOption('');
    await expect.poll(() => rowNames(page)).toEqual(before);
  });

  it('"More like this" on a row lists the nearest sounds, says whose they are, and Back returns to the search as it was', async () => {
    // Short enough that the list scrolls.
    const { page, asked } = await browsing({ viewport: { width: 1000, height: 420 } });
    await page.getByLabel('Kind').selectOption('oneshot');
    await expect.poll(() => asked.some((query) => query.includes('kind=oneshot'))).toBe(true);
    await expect.poll(() => status(page).textContent()).toMatch(/^\d+\+? samples?/);
    const list = samples(page);
    await list.focus();
    await list.press('End');
    const search = await rowNames(page);
    const last = search.at(-1)!;
    await expect.poll(() => list.getByRole('row', { name: last, exact: true, selected: true }).count()).toBe(1);
    const pane = page.locator('.pane.browse');
    const scrolled = await pane.evaluate((el) => el.scrollTop);
    expect(scrolled).toBeGreaterThan(0);
    const searched = asked.length;

    const target = (await session.backend.catalogue()).find((s) => s.name === last)!;
    const nearest = await similarNames(target.id);
    await list.getByRole('row', { name: last, exact: true }).getByRole('button', { name: `More like ${last}`, exact: true }).click();
    await expect.poll(() => status(page).textContent()).toMatch(new RegExp(`^Like ${last}[ :·]`));
    if (nearest !== null) {
      await expect.poll(() => rowNames(page)).toEqual(nearest);
      expect(await status(page).textContent()).toContain(`${nearest.length} sample`);
    } else {
      // A service without the route: it says so, and the way back is there.
      await expect.poll(() => status(page).textContent()).toContain('The service finds no similar sounds');
    }
    expect(await page.getByRole('button', { name: 'Show more' }).count()).toBe(0);

    await back(page).click();
    await expect.poll(() => rowNames(page)).toEqual(search);
    expect(await status(page).textContent()).not.toContain('Like');
    expect(await page.getByLabel('Kind').inputValue()).toBe('oneshot');
    expect(await list.getByRole('row', { name: last, exact: true, selected: true }).count()).toBe(1);
    await expect.poll(() => pane.evaluate((el) => el.scrollTop)).toBe(scrolled);
    expect(await back(page).count()).toBe(0);
    // The search as it was, not asked for again.
    expect(asked.length).toBe(searched);
  });

  it('M in the list asks for the sounds like the selected row; a change of the filters ends the list for a new search', async () => {
    const { page } = await browsing();
    const [first] = await rowNames(page);
    await samples(page).focus();
    await samples(page).press('m');
    await expect.poll(() => status(page).textContent()).toMatch(new RegExp(`^Like ${first}[ :·]`));
    await page.getByLabel('Search samples').fill(first!.slice(0, 4));
    await expect.poll(() => back(page).count()).toBe(0);
    await expect.poll(() => status(page).textContent()).toMatch(/^\d+\+? samples?/);
    expect(await rowNames(page)).toContain(first);
  });

  it('"More like this" on the loaded sample lists the sounds like it', async () => {
    const loop = await session.backend.sampleOf('loop');
    const { page, plugin } = await browsing({ state: loadedState(loop) });
    await page.getByRole('region', { name: 'Loaded sample' }).getByRole('button', { name: 'More like this', exact: true }).click();
    await expect.poll(() => status(page).textContent()).toMatch(new RegExp(`^Like ${loop.name}[ :·]`));
    const nearest = await similarNames(loop.id);
    if (nearest !== null) await expect.poll(() => rowNames(page)).toEqual(nearest);
    await back(page).click();
    await expect.poll(() => status(page).textContent()).toMatch(/^\d+\+? samples?/);
    await settled(page, plugin);
  });

  it('a preview is asked for at the gain that brings the sample to -16 LUFS, within 12 dB; at unity when its loudness is not known', async () => {
    const { page, plugin } = await browsing();
    const listed = (await session.backend.catalogue()).slice(0, 6);
    const gains: string[] = [];
    for (const sample of listed) {
      const before = plugin.log.length;
      await samples(page).getByRole('button', { name: `Preview ${sample.name}`, exact: true }).click();
      const asked = await plugin.waitForLog(new RegExp(`^Received preview request for audio \\[${sample.audioId}\\].*gain \\[(.*) dB\\]$`));
      expect(plugin.log.indexOf(asked)).toBeGreaterThanOrEqual(before);
      gains.push(/gain \[(.*) dB\]$/.exec(asked)![1]!);
    }
    // The plug-in logs the gain it took, as the shortest text of its float.
    const expected = listed.map((s) => String(typeof s.loudnessLufs === 'number'
      ? Math.round(Math.min(12, Math.max(-12, -16 - s.loudnessLufs)) * 100) / 100 : 0));
    expect(gains).toEqual(expected);
  });
});
