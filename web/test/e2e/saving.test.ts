import { readdir } from 'node:fs/promises';
import { describe, expect, it } from 'vitest';
import { loadedState } from '../support/editor.mjs';
import { received } from '../support/plugin-host.mjs';
import { editorSession } from '../support/session.mjs';

const session = editorSession();

describe(`saving slices against the ${process.env.VANTREL_SERVER ? 'service' : 'stand-in'}`, () => {
  it('saves a loop as MIDI and as audio into the plug-in\'s folder, and shows where', async () => {
    const { page, plugin } = await session.open({ state: loadedState(await session.backend.sampleOf('loop')) });
    // The page asks where saves go on open; the host keeps them in its own folder.
    await plugin.waitForLog(received('save-folder'));
    const group = page.getByRole('group', { name: 'Save', exact: true });
    await group.getByText(/\/saves$/).waitFor();
    const status = group.getByRole('status');

    await group.getByRole('button', { name: 'Save slices as MIDI' }).click();
    await expect.poll(() => status.textContent()).toMatch(/^Saved .+\.mid in \/.+\/saves$/);
    const midi = /^Saved (.+\.mid) in (\/.+)$/.exec((await status.textContent())!)!;
    expect(await readdir(midi[2]!)).toEqual([midi[1]]);

    // By keyboard: the button takes the focus and Enter.
    await group.getByRole('button', { name: 'Save as audio' }).focus();
    await page.keyboard.press('Enter');
    await expect.poll(() => status.textContent()).toMatch(/^Saved \d+ files in \/.+\/saves$/);
    const stem = midi[1]!.replace(/\.mid$/, '');
    const files = await readdir(midi[2]!);
    expect(files).toContain(`${stem}.wav`);
    expect(files).toContain(`${stem} - slice 01.wav`);
    const count = Number(/^Saved (\d+) files/.exec((await status.textContent())!)![1]);
    expect(files.length).toBe(count + 1);
  });
});
