import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openEditor, signIn, waitForMessage } from '../support/editor.mjs';
import { editorSession } from '../support/session.mjs';

type Editor = Awaited<ReturnType<typeof openEditor>>;
type Socket = Editor['socket'];
type Message = Socket['messages'][number];

const session = editorSession();

const samples = (page: Page) => page.getByRole('grid', { name: 'Samples' });
const playButton = (page: Page, name: string) => samples(page).getByRole('button', { name: `Preview ${name}`, exact: true });
const stopButton = (page: Page) => samples(page).getByRole('button', { name: 'Stop preview', exact: true });
const autoPreview = (page: Page) => page.getByRole('checkbox', { name: 'Auto-preview' });
const previews = (socket: Socket) => socket.messages.filter((m) => m.type === 'preview' || m.type === 'preview-stop');
const described = (m: Message) => (m.type === 'preview' ? m.payload.audioId : m.type);

/** An editor signed in with the catalogue listed. */
async function browsing(options: Parameters<typeof openEditor>[2] = {}) {
  const opened = await session.open(options);
  await waitForMessage(opened.socket, (m) => m.type === 'ping');
  await signIn(opened.page, session.backend.credentials);
  await samples(opened.page).getByRole('row').first().waitFor();
  return opened;
}

/** Lets messages the page might still send arrive before checking there are none. */
const quiet = (page: Page) => page.waitForTimeout(400);

describe(`previews against the ${process.env.VANTREL_SERVER ? 'service' : 'stand-in'}`, () => {
  it.each([
    ['a loop sends its tempo', 'loop', true],
    ['a one-shot sends no tempo', 'oneshot', false],
  ] as const)('the play button of %s; it turns into Stop preview while it sounds', async (_name, kind, withBpm) => {
    const sample = await session.backend.sampleOf(kind, 1);
    const { page, socket } = await browsing();
    await playButton(page, sample.name).click();
    const sent = await waitForMessage(socket, (m) => m.type === 'preview');
    expect(sent.payload).toEqual(withBpm ? { audioId: sample.audioId, bpm: sample.bpm } : { audioId: sample.audioId });
    if (!withBpm) expect(sent.raw).not.toContain('bpm');
    // The plug-in says loading, then playing: the same button, lit.
    await expect.poll(() => stopButton(page).getAttribute('class')).toContain('playing');
    expect(await samples(page).getByRole('row', { name: sample.name, exact: true }).getByRole('button').getAttribute('aria-label')).toBe('Stop preview');
    // The row is selected for the keys that follow, and nothing was loaded.
    expect(await samples(page).getByRole('row', { name: sample.name, exact: true }).getAttribute('aria-selected')).toBe('true');
    await stopButton(page).click();
    await waitForMessage(socket, (m) => m.type === 'preview-stop');
    await playButton(page, sample.name).waitFor();
    expect(await stopButton(page).count()).toBe(0);
    await quiet(page);
    expect(previews(socket).map((m) => m.type)).toEqual(['preview', 'preview-stop']);
    expect(socket.messages.filter((m) => m.type === 'load' || m.type === 'config')).toEqual([]);
  });

  it('a newer preview replaces the older at once, and an end returns the button to rest', async () => {
    const [first, second] = await session.backend.catalogue();
    const { page, socket } = await browsing({ preview: { playMs: 800 } });
    await playButton(page, first.name).click();
    await expect.poll(() => stopButton(page).getAttribute('class')).toContain('playing');
    await playButton(page, second.name).click();
    await playButton(page, first.name).waitFor();
    await expect.poll(() => samples(page).getByRole('row', { name: second.name, exact: true }).getByRole('button').getAttribute('class')).toContain('playing');
    // Ended on its own: back to rest, with nothing more sent.
    await playButton(page, second.name).waitFor({ timeout: 3_000 });
    expect(await stopButton(page).count()).toBe(0);
    expect(await playButton(page, second.name).getAttribute('class')).toBe('row-play');
    expect(previews(socket).map(described)).toEqual([first.audioId, second.audioId]);
  });

  it('Space previews the selected row and stops it again, without scrolling; in the search box it types', async () => {
    const rows = await session.backend.catalogue();
    const { page, socket } = await browsing({ viewport: { width: 1000, height: 560 } });
    const pane = page.locator('#pane-browse');
    expect(await pane.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
    await samples(page).focus();
    await page.keyboard.press('ArrowDown');
    const scrolled = await pane.evaluate((el) => el.scrollTop);
    await page.keyboard.press('Space');
    const sent = await waitForMessage(socket, (m) => m.type === 'preview');
    expect(sent.payload.audioId).toBe(rows[1].audioId);
    await stopButton(page).waitFor();
    await page.keyboard.press('Space');
    await waitForMessage(socket, (m) => m.type === 'preview-stop');
    expect(await pane.evaluate((el) => el.scrollTop)).toBe(scrolled);
    // Nothing else took the key: the selection stayed and no note played.
    expect(await samples(page).getByRole('row', { selected: true }).getAttribute('aria-label')).toBe(rows[1].name);
    expect(socket.messages.filter((m) => m.type.startsWith('note'))).toEqual([]);

    const search = page.getByLabel('Search samples');
    await search.fill('a');
    await search.press('Space');
    expect(await search.inputValue()).toBe('a ');
    await quiet(page);
    expect(previews(socket).map((m) => m.type)).toEqual(['preview', 'preview-stop']);
  });

  it('Auto-preview is off at first, previews where the arrow keys stop when on, and is remembered', async () => {
    const rows = await session.backend.catalogue();
    const { page, socket } = await browsing();
    expect(await autoPreview(page).isChecked()).toBe(false);
    await samples(page).focus();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await quiet(page);
    expect(previews(socket)).toEqual([]);

    await autoPreview(page).check();
    await samples(page).focus();
    // A quick run of presses sends only where it stops.
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown');
    const sent = await waitForMessage(socket, (m) => m.type === 'preview');
    expect(sent.payload.audioId).toBe(rows[5].audioId);
    await quiet(page);
    expect(previews(socket).map(described)).toEqual([rows[5].audioId]);
    // The arrow keys in the search box move the selection too.
    await page.getByLabel('Search samples').press('ArrowUp');
    await expect.poll(() => previews(socket).map(described)).toEqual([rows[5].audioId, rows[4].audioId]);

    await page.reload();
    await samples(page).getByRole('row').first().waitFor();
    expect(await autoPreview(page).isChecked()).toBe(true);
    await samples(page).focus();
    await page.keyboard.press('ArrowDown');
    await expect.poll(() => previews(socket).map(described).at(-1)).toBe(rows[1].audioId);

    await autoPreview(page).uncheck();
    await page.reload();
    await samples(page).getByRole('row').first().waitFor();
    expect(await autoPreview(page).isChecked()).toBe(false);
  });

  it('Auto-preview works with storage that refuses every use, only not remembered', async () => {
    const rows = await session.backend.catalogue();
    const { page, socket } = await browsing({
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
    await expect.poll(() => previews(socket).map(described)).toEqual([rows[1].audioId]);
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
    const { page, socket } = await browsing();
    await samples(page).focus();
    await page.keyboard.press('Escape');
    await playButton(page, first.name).click();
    await stopButton(page).waitFor();
    await escape(page);
    await waitForMessage(socket, (m) => m.type === 'preview-stop');
    await playButton(page, first.name).waitFor();
    await page.keyboard.press('Escape');
    await quiet(page);
    expect(previews(socket).map((m) => m.type)).toEqual(['preview', 'preview-stop']);
  });

  it('a failed preview shows its reason until the next one', async () => {
    const [first] = await session.backend.catalogue();
    const { page, socket } = await browsing();
    const reason = 'The audio could not be downloaded (HTTP 404)';
    socket.answerPreviews({ fail: reason });
    await playButton(page, first.name).click();
    const shown = samples(page).getByText(`Preview failed: ${reason}`);
    await shown.waitFor();
    expect(await shown.isVisible()).toBe(true);
    expect(await playButton(page, first.name).getAttribute('title')).toBe(`Preview failed: ${reason}`);
    expect(await playButton(page, first.name).getAttribute('class')).toContain('failed');
    // Not sounding, so nothing to stop.
    await page.keyboard.press('Escape');
    socket.answerPreviews('play');
    await playButton(page, first.name).click();
    await stopButton(page).waitFor();
    expect(await shown.count()).toBe(0);
    expect(previews(socket).map((m) => m.type)).toEqual(['preview', 'preview']);
  });

  it('ignores a state for another audio id, and a malformed one', async () => {
    const [first, second] = await session.backend.catalogue();
    const { page, socket } = await browsing();
    socket.answerPreviews('silent');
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
    expect(await samples(page).getByRole('row', { name: first.name, exact: true }).getByRole('button').getAttribute('aria-label')).toBe('Stop preview');
    expect(await playButton(page, second.name).getAttribute('class')).toBe('row-play');
    expect(await page.getByText('not asked for').count()).toBe(0);
  });

  it('with an older plug-in that never answers, the buttons still send and nothing shows', async () => {
    const [first] = await session.backend.catalogue();
    const { page, socket } = await browsing({ olderPlugin: true });
    await playButton(page, first.name).click();
    await waitForMessage(socket, (m) => m.type === 'preview');
    await page.keyboard.press('Escape');
    await quiet(page);
    expect(await playButton(page, first.name).getAttribute('class')).toBe('row-play');
    expect(previews(socket).map((m) => m.type)).toEqual(['preview']);
  });

  it('a dropped connection returns a sounding preview to rest', async () => {
    const [first] = await session.backend.catalogue();
    const { page, socket } = await browsing({ preview: { playMs: 20_000 } });
    await playButton(page, first.name).click();
    await stopButton(page).waitFor();
    socket.dropAll();
    // Well before the stand-in would end it.
    await playButton(page, first.name).waitFor({ timeout: 5_000 });
    await waitForMessage(socket, (m) => m.type === 'ping' && m.connection === 2);
    expect(await stopButton(page).count()).toBe(0);
  });
});
