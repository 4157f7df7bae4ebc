import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openEditor, settled, signIn, waitForMessage } from '../support/editor.mjs';
import { received } from '../support/plugin-host.mjs';
import { editorSession } from '../support/session.mjs';

type Editor = Awaited<ReturnType<typeof openEditor>>;
type Plugin = Editor['plugin'];

const session = editorSession();

const samples = (page: Page) => page.getByRole('grid', { name: 'Samples' });
const playButton = (page: Page, name: string) => samples(page).getByRole('button', { name: `Preview ${name}`, exact: true });
const stopButton = (page: Page) => samples(page).getByRole('button', { name: 'Stop preview', exact: true });
const autoPreview = (page: Page) => page.getByRole('checkbox', { name: 'Auto-preview' });

const PREVIEW = /^Received preview request for audio \[(.*)\] at tempo \[(.*?)\], gain \[(.*) dB\]$/;
/** The previews the plug-in was asked for, in order: their audio ids, and "stop". */
const previews = (plugin: Plugin) => plugin.log.flatMap((line) => {
  if (received('preview-stop').test(line)) return ['stop'];
  const asked = PREVIEW.exec(line);
  return asked ? [asked[1]!] : [];
});

/** An editor signed in with the catalogue listed, whose plug-in holds the page's tokens. */
async function browsing(options: Parameters<typeof openEditor>[2] = {}) {
  const opened = await session.open(options);
  await opened.plugin.waitForLog(received('ping'));
  await signIn(opened.page, session.backend.credentials);
  await samples(opened.page).getByRole('row').first().waitFor();
  await opened.plugin.waitForLog(received('tokens'));
  return opened;
}

/** A sounding preview stays sounding while the host renders nothing. */
async function browsingWithAudioStopped(options: Parameters<typeof openEditor>[2] = {}) {
  const opened = await browsing(options);
  await opened.plugin.audio(false);
  return opened;
}

describe(`previews against the ${process.env.VANTREL_SERVER ? 'service' : 'stand-in'}`, () => {
  it.each([
    ['a loop is previewed at its tempo', 'loop'],
    ['a one-shot is previewed without one', 'oneshot'],
  ] as const)('the play button: %s; it turns into Stop preview while it sounds', async (_name, kind) => {
    const sample = await session.backend.sampleOf(kind, 1);
    const { page, plugin } = await browsingWithAudioStopped();
    await playButton(page, sample.name).click();
    const asked = PREVIEW.exec(await plugin.waitForLog(PREVIEW))!;
    expect(asked[1]).toBe(sample.audioId);
    expect(asked[2]).toBe(kind === 'loop' ? String(Math.fround(sample.bpm)) : 'none');
    // The plug-in says loading, then playing: the same button, lit.
    await expect.poll(() => stopButton(page).getAttribute('class')).toContain('playing');
    expect(await samples(page).getByRole('row', { name: sample.name, exact: true }).getByRole('button').first().getAttribute('aria-label')).toBe('Stop preview');
    // The row is selected for the keys that follow, and nothing was loaded.
    expect(await samples(page).getByRole('row', { name: sample.name, exact: true }).getAttribute('aria-selected')).toBe('true');
    await stopButton(page).click();
    await plugin.waitForLog(received('preview-stop'));
    await playButton(page, sample.name).waitFor();
    expect(await stopButton(page).count()).toBe(0);
    await settled(page, plugin);
    expect(previews(plugin)).toEqual([sample.audioId, 'stop']);
    expect(plugin.count(received('load')) + plugin.count(received('config'))).toBe(0);
  });

  it('a newer preview replaces the older at once, and the end the plug-in reports returns the button to rest', async () => {
    // The two shortest, so that the one left sounding ends soon.
    const [first, second] = [...await session.backend.catalogue()].sort((a, b) => a.durationSeconds - b.durationSeconds);
    const { page, plugin } = await browsingWithAudioStopped();
    await playButton(page, first.name).click();
    await expect.poll(() => stopButton(page).getAttribute('class')).toContain('playing');
    await playButton(page, second.name).click();
    await playButton(page, first.name).waitFor();
    await expect.poll(() => samples(page).getByRole('row', { name: second.name, exact: true }).getByRole('button').first().getAttribute('class')).toContain('playing');
    // Played to its end: back to rest, with nothing more sent.
    await plugin.audio(true);
    await playButton(page, second.name).waitFor();
    expect(await stopButton(page).count()).toBe(0);
    expect(await playButton(page, second.name).getAttribute('class')).toBe('row-play');
    await settled(page, plugin);
    expect(previews(plugin)).toEqual([first.audioId, second.audioId]);
  });

  it('Space previews the selected row and stops it again, without scrolling; in the search box it types', async () => {
    const rows = await session.backend.catalogue();
    const { page, plugin } = await browsingWithAudioStopped({ viewport: { width: 1000, height: 560 } });
    const pane = page.locator('#pane-browse');
    expect(await pane.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
    await samples(page).focus();
    await page.keyboard.press('ArrowDown');
    const scrolled = await pane.evaluate((el) => el.scrollTop);
    await page.keyboard.press('Space');
    await plugin.waitForLog(PREVIEW);
    expect(previews(plugin)).toEqual([rows[1].audioId]);
    await stopButton(page).waitFor();
    await page.keyboard.press('Space');
    await plugin.waitForLog(received('preview-stop'));
    expect(await pane.evaluate((el) => el.scrollTop)).toBe(scrolled);
    // Nothing else took the key: the selection stayed and no note played.
    expect(await samples(page).getByRole('row', { selected: true }).getAttribute('aria-label')).toBe(rows[1].name);
    expect(plugin.count(received('note-on'))).toBe(0);

    const search = page.getByLabel('Search samples');
    await search.fill('a');
    await search.press('Space');
    expect(await search.inputValue()).toBe('a ');
    await settled(page, plugin);
    expect(previews(plugin)).toEqual([rows[1].audioId, 'stop']);
  });

  it('Auto-preview is off at first, previews where the arrow keys stop when on, and is remembered', async () => {
    const rows = await session.backend.catalogue();
    const { page, plugin } = await browsing();
    expect(await autoPreview(page).isChecked()).toBe(false);
    await samples(page).focus();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await settled(page, plugin);
    expect(previews(plugin)).toEqual([]);

    await autoPreview(page).check();
    await samples(page).focus();
    // A quick run of presses sends only where it stops.
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown');
    await plugin.waitForLog(PREVIEW);
    await settled(page, plugin);
    expect(previews(plugin)).toEqual([rows[5].audioId]);
    // The arrow keys in the search box move the selection too.
    await page.getByLabel('Search samples').press('ArrowUp');
    await expect.poll(() => previews(plugin)).toEqual([rows[5].audioId, rows[4].audioId]);

    await page.reload();
    await samples(page).getByRole('row').first().waitFor();
    expect(await autoPreview(page).isChecked()).toBe(true);
    await samples(page).focus();
    await page.keyboard.press('ArrowDown');
    await expect.poll(() => previews(plugin).at(-1)).toBe(rows[1].audioId);

    await autoPreview(page).uncheck();
    await page.reload();
    await samples(page).getByRole('row').first().waitFor();
    expect(await autoPreview(page).isChecked()).toBe(false);
  });

  it('Auto-preview works with storage that refuses every use, only not remembered', async () => {
    const rows = await session.backend.catalogue();
    const { page, plugin } = await browsing({
      beforeGoto: async (p) => {
        await p.addInitScript(() => {
          Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('denied', 'SecurityError'); } });
        });
      },
    });
    expect(await autoPreview(page).isChecked()).toBe(false);
    await autoPreview(page).check();
    await samples(page).focus();
    await page.keyboard.press('ArrowDown');
    await expect.poll(() => previews(plugin)).toEqual([rows[1].audioId]);
  });

  it.each<[string, (page: Page) => Promise<void>]>([
    ['in the list', (page) => page.keyboard.press('Escape')],
    ['in the search box (its text stays)', async (page) => {
      await page.getByLabel('Search samples').fill('a');
      await page.getByLabel('Search samples').press('Escape');
      expect(await page.getByLabel('Search samples').inputValue()).toBe('a');
    }],
    ['on another button', async (page) => {
      await page.getByRole('button', { name: 'Octave up' }).focus();
      await page.keyboard.press('Escape');
    }],
  ])('Escape %s stops the preview; with none sounding it sends nothing', async (_name, escape) => {
    const [first] = await session.backend.catalogue();
    const { page, plugin } = await browsingWithAudioStopped();
    await samples(page).focus();
    await page.keyboard.press('Escape');
    await playButton(page, first.name).click();
    await stopButton(page).waitFor();
    await escape(page);
    await plugin.waitForLog(received('preview-stop'));
    await playButton(page, first.name).waitFor();
    await page.keyboard.press('Escape');
    await settled(page, plugin);
    expect(previews(plugin)).toEqual([first.audioId, 'stop']);
  });

  it('a preview the service refuses shows the plug-in\'s reason until the next one', async () => {
    const [first] = await session.backend.catalogue();
    const { page, plugin } = await browsing();
    // As after the plug-in's session ended.
    await plugin.refusedTokens();
    await playButton(page, first.name).click();
    const failed = await plugin.waitForLog(/^Preview of .* failed: /);
    const reason = failed.slice(failed.indexOf(' failed: ') + 9);
    const shown = samples(page).getByText(`Preview failed: ${reason.slice(0, 60)}`);
    await shown.waitFor();
    expect(await shown.isVisible()).toBe(true);
    expect(await playButton(page, first.name).getAttribute('title')).toMatch(/^Preview failed: /);
    expect(await playButton(page, first.name).getAttribute('class')).toContain('failed');
    // Not sounding, so nothing to stop.
    await page.keyboard.press('Escape');
    await plugin.tokens(await session.backend.pluginTokens());
    await plugin.audio(false);
    await playButton(page, first.name).click();
    await stopButton(page).waitFor();
    expect(await shown.count()).toBe(0);
    await settled(page, plugin);
    expect(previews(plugin)).toEqual([first.audioId, first.audioId]);
  });

  // The real plug-in never sends such states: the stand-in does, at the test's word.
  it('ignores a state for another audio id, and a malformed one', async () => {
    const [first, second] = await session.backend.catalogue();
    const { page, socket } = await session.openOnStandin();
    await waitForMessage(socket, (m) => m.type === 'ping');
    await signIn(page, session.backend.credentials);
    await samples(page).getByRole('row').first().waitFor();
    await playButton(page, first.name).click();
    await waitForMessage(socket, (m) => m.type === 'preview');
    socket.send('preview', { audioId: first.audioId, state: 'loading' });
    await expect.poll(() => stopButton(page).getAttribute('class')).toContain('loading');
    socket.send('preview', { audioId: second.audioId, state: 'playing' });
    socket.send('preview', { audioId: second.audioId, state: 'failed', reason: 'not asked for' });
    socket.send('preview', { audioId: first.audioId, state: 'paused' });
    socket.send('preview', { audioId: first.audioId, state: 'failed', reason: 7 });
    socket.send('preview', { audioId: 7, state: 'ended' });
    // Messages arrive in order, and a key lights only after the page has taken in those
    // before it; once it is lit, the states above were read and dropped.
    socket.send('note_on', { channel: 1, note: 60, velocity: 1 });
    await expect.poll(() => page.getByRole('button', { name: 'C4', exact: true }).getAttribute('class')).toContain('lit');
    expect(await stopButton(page).count()).toBe(1);
    expect(await stopButton(page).getAttribute('class')).toContain('loading');
    expect(await samples(page).getByRole('row', { name: first.name, exact: true }).getByRole('button').first().getAttribute('aria-label')).toBe('Stop preview');
    expect(await playButton(page, second.name).getAttribute('class')).toBe('row-play');
    expect(await page.getByText('not asked for').count()).toBe(0);
  });

  // The real plug-in is of this version: an older one is the stand-in's part.
  it('with an older plug-in that never answers, the buttons still send and nothing shows', async () => {
    const [first] = await session.backend.catalogue();
    const { page, socket } = await session.openOnStandin({ olderPlugin: true });
    await waitForMessage(socket, (m) => m.type === 'ping');
    await signIn(page, session.backend.credentials);
    await samples(page).getByRole('row').first().waitFor();
    await playButton(page, first.name).click();
    await waitForMessage(socket, (m) => m.type === 'preview');
    await page.keyboard.press('Escape');
    // A note after them: once the stand-in has it, the page has sent all it would.
    await page.keyboard.press('a');
    await waitForMessage(socket, (m) => m.type === 'note-off');
    expect(await playButton(page, first.name).getAttribute('class')).toBe('row-play');
    expect(socket.messages.filter((m) => m.type === 'preview' || m.type === 'preview-stop').map((m) => m.type)).toEqual(['preview']);
  });

  it('a broken connection returns a sounding preview to rest', async () => {
    const [first] = await session.backend.catalogue();
    const { page, plugin } = await browsingWithAudioStopped();
    await playButton(page, first.name).click();
    await stopButton(page).waitFor();
    await plugin.drop();
    // The plug-in still plays it, but the page forgets the state of a closed socket.
    await playButton(page, first.name).waitFor();
    await plugin.waitForLog(received('ping'), { n: 2 });
    expect(await stopButton(page).count()).toBe(0);
  });
});
