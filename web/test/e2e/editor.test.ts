import { describe, expect, it } from 'vitest';
import { loadedState, openEditor, signIn } from '../support/editor.mjs';
import { received } from '../support/plugin-host.mjs';
import { editorSession } from '../support/session.mjs';

type Editor = Awaited<ReturnType<typeof openEditor>>;
type Plugin = Editor['plugin'];

const session = editorSession();

function editor(options: Parameters<typeof openEditor>[2] = {}) {
  return session.open(options);
}

/** An editor whose plug-in has a one-shot loaded, with the release the page offers (0.01 s). */
async function withOneShot(options: Parameters<typeof openEditor>[2] = {}) {
  return editor({ state: loadedState(await session.backend.sampleOf('oneshot', 1)), ...options });
}

/** The notes the plug-in played for the page (its channel 16), in order. */
const pageNotes = (plugin: Plugin) => plugin.events
  .map((e) => /^(note-on|note-off) 16 (\d+)$/.exec(e))
  .filter((m) => m !== null)
  .map((m) => [m[1], Number(m[2])]);

describe(`editor against the ${process.env.VANTREL_SERVER ? 'service' : 'stand-in'}`, () => {
  it('signs in, finds a loop and loads it: the plug-in takes the page\'s tokens, then loads the loop at its tempo', async () => {
    const { page, plugin } = await editor();
    const loop = await session.backend.sampleOf('loop');
    await signIn(page, session.backend.credentials);
    await plugin.waitForLog(received('tokens'));
    expect((await plugin.auth()).accessToken).not.toBe('');

    const search = page.getByLabel('Search samples');
    await search.fill(loop.name);
    const options = page.getByRole('grid', { name: 'Samples' }).getByRole('row');
    await options.filter({ hasText: loop.name }).first().waitFor();
    // Walk to the row with Up and Down from the first row and load it with Enter.
    const names = await options.evaluateAll((rows) => rows.map((row) => row.getAttribute('aria-label')));
    const moves = names.indexOf(loop.name) > 0 ? ['ArrowDown', 'ArrowUp'] : [];
    for (let i = 0; i < names.indexOf(loop.name); i++) moves.push('ArrowDown');
    for (const key of moves) await search.press(key);
    await expect.poll(() => page.getByRole('row', { name: loop.name, exact: true, selected: true }).count()).toBe(1);
    await search.press('Enter');
    // The id arrives whole, and after the tokens the download needs.
    const load = await plugin.waitForLog(new RegExp(`^Received load request for sample \\[${loop.id}\\]$`));
    expect(plugin.log.findIndex((line) => received('tokens').test(line))).toBeLessThan(plugin.log.indexOf(load));
    const state = await plugin.waitForState((s) => !s.loading && s.config?.audioId === loop.audioId, 'the loop loaded');
    expect(state.config).toMatchObject({ sampleId: loop.id, loop: { bpm: Math.fround(loop.bpm) } });
    // The plug-in's answer shows the loop with its slices on the waveform and the keys.
    await page.getByRole('group', { name: 'Slices' }).getByRole('button').first().waitFor();
    await expect.poll(() => page.getByRole('slider', { name: 'Tempo' }).getAttribute('aria-valuenow')).toBe(String(Math.fround(loop.bpm)));
  });

  it('loads a one-shot with "config": the plug-in has it with the page\'s settings and no loop', async () => {
    const { page, plugin } = await editor();
    const oneShot = await session.backend.sampleOf('oneshot', 1);
    await signIn(page, session.backend.credentials);
    await page.getByLabel('Kind').selectOption('oneshot');
    const list = page.getByRole('grid', { name: 'Samples' });
    await expect.poll(async () => {
      const rows = await list.getByRole('row').allTextContents();
      return rows.length > 0 && rows.every((row) => row.includes('One-shot'));
    }).toBe(true);
    const names = await list.getByRole('row').evaluateAll((rows) => rows.map((row) => row.getAttribute('aria-label')));
    await list.focus();
    for (let i = 0; i < names.indexOf(oneShot.name); i++) await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    const state = await plugin.waitForState((s) => !s.loading && s.config?.audioId === oneShot.audioId, 'the one-shot loaded');
    // With the slicing a sample has when just loaded, and the length of its audio.
    expect(state.config).toEqual({
      sampleId: oneShot.id, audioId: oneShot.audioId, attack: 0, release: Math.fround(0.01), detune: 0, stretch: 1, reversed: false,
      sliceMode: 'beats', sensitivity: 50, markers: [], rootNote: 60, duration: expect.any(Number),
    });
    expect(plugin.count(received('config'))).toBe(1);
    expect(plugin.count(received('load'))).toBe(0);
  });

  it('shows the state from the address at once, float noise rounded away', async () => {
    const { page } = await withOneShot();
    await expect.poll(() => page.getByLabel('Release in seconds').inputValue()).toBe('0.01');
    expect(await page.getByLabel('Stretch in times').inputValue()).toBe('1');
    expect(await page.getByRole('slider', { name: 'Tempo' }).count()).toBe(0);
  });

  it('dragging Attack sends several values, and the plug-in ends at the one shown', async () => {
    const { page, plugin } = await withOneShot();
    await plugin.waitForLog(received('ping'));
    const slider = page.getByRole('slider', { name: 'Attack' });
    const box = (await slider.boundingBox())!;
    await page.mouse.move(box.x + 2, box.y + box.height / 2);
    await page.mouse.down();
    for (let step = 1; step <= 30; step++) await page.mouse.move(box.x + (box.width * 0.6 * step) / 30, box.y + box.height / 2);
    await page.mouse.up();
    const shown = Number(await slider.getAttribute('aria-valuenow'));
    expect(shown).toBeGreaterThan(0);
    // The shown value may already be the plug-in's single-precision echo of it.
    await expect.poll(async () => Math.abs((await plugin.state()).config.attack - shown)).toBeLessThan(1e-6);
    expect(plugin.count(received('attack'))).toBeGreaterThan(1);
  });

  it.each([
    ['clicking C4', async (page: Editor['page']) => {
      const key = page.getByRole('button', { name: 'C4', exact: true });
      await key.hover();
      await page.mouse.down();
      await page.mouse.up();
    }, 60],
    ['the A key', async (page: Editor['page']) => page.keyboard.press('a'), 60],
    ['the W key', async (page: Editor['page']) => page.keyboard.press('w'), 61],
    ['X then A', async (page: Editor['page']) => {
      await page.keyboard.press('x');
      await page.keyboard.press('a');
    }, 72],
  ])('%s plays the note in the plug-in and releases it', async (_name, press, note) => {
    const { page, plugin } = await editor();
    await plugin.waitForLog(received('ping'));
    await press(page);
    await plugin.waitForEvent(new RegExp(`^note-off 16 ${note}$`));
    expect(pageNotes(plugin)).toEqual([['note-on', note], ['note-off', note]]);
  });

  it('lights C4 while the plug-in plays it for the host, and clears it at its end', async () => {
    const { page, plugin } = await editor();
    await plugin.waitForLog(received('ping'));
    const c4 = page.getByRole('button', { name: 'C4', exact: true });
    expect(await c4.getAttribute('class')).not.toContain('lit');
    await plugin.noteOn(60);
    await expect.poll(() => c4.getAttribute('class')).toContain('lit');
    await plugin.noteOff(60);
    await expect.poll(() => c4.getAttribute('class')).not.toContain('lit');
  });

  it('says when the connection breaks and reconnects', async () => {
    const { page, plugin } = await editor();
    const status = page.getByRole('status').filter({ hasText: /Connect|Disconnect/ });
    await expect.poll(() => status.textContent()).toBe('Connected');
    await plugin.waitForLog(received('ping'));
    expect((await plugin.drop()).dropped).toBeGreaterThan(0);
    await expect.poll(() => status.textContent()).toMatch(/Disconnected|Reconnecting/);
    await expect.poll(() => status.textContent()).toBe('Connected');
    await plugin.waitForLog(received('ping'), { n: 2 });
  });

  it('keeps the session over a reload and hands the plug-in a new token pair', async () => {
    const { page, plugin } = await editor();
    await signIn(page, session.backend.credentials);
    await plugin.waitForLog(received('tokens'));
    const first = await plugin.auth();
    expect(first.accessToken).not.toBe('');
    await page.reload();
    await page.getByRole('button', { name: 'Sign out' }).waitFor();
    await plugin.waitForLog(received('tokens'), { n: 2 });
    const second = await plugin.auth();
    expect(second.accessToken).not.toBe('');
    expect(second.accessToken).not.toBe(first.accessToken);
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.getByRole('button', { name: 'Sign in', exact: true }).waitFor();
  });

  it.each<[string, (page: Editor['page']) => Promise<void>, (plugin: Plugin) => Promise<unknown>, unknown]>([
    ['arrow key on Detune', async (page) => {
      await page.getByRole('slider', { name: 'Detune' }).focus();
      await page.keyboard.press('ArrowUp');
    }, async (plugin) => (await plugin.state()).config.detune, 1],
    ['typing into Stretch', async (page) => {
      await page.getByLabel('Stretch in times').fill('2.5');
      await page.getByLabel('Stretch in times').press('Enter');
    }, async (plugin) => (await plugin.state()).config.stretch, 2.5],
    ['End on Release', async (page) => {
      await page.getByRole('slider', { name: 'Release' }).focus();
      await page.keyboard.press('End');
    }, async (plugin) => (await plugin.state()).config.release, 30],
    ['wheel on Attack', async (page) => {
      await page.getByRole('slider', { name: 'Attack' }).hover();
      await page.mouse.wheel(0, -5000);
    }, async (plugin) => (await plugin.state()).config.attack, 30],
    ['the Reverse toggle', async (page) => page.getByRole('button', { name: 'Reverse' }).click(),
      async (plugin) => (await plugin.state()).config.reversed, true],
    // The host's desktop opens the page in its browser.
    ['Help', async (page) => page.getByRole('button', { name: 'Help' }).click(),
      async (plugin) => plugin.events.find((e) => e.startsWith('opened ')), expect.stringMatching(/^opened http:\/\/127\.0\.0\.1:\d+\/help\.html$/)],
  ])('%s reaches the plug-in', async (_name, act, read, value) => {
    const { page, plugin } = await withOneShot();
    await plugin.waitForLog(received('ping'));
    await act(page);
    await expect.poll(() => read(plugin)).toEqual(value);
  });

  it('says it is still trying when loading takes over 20 s', async () => {
    // A service that never answers keeps the plug-in loading far longer than the test.
    const { page } = await withOneShot({ service: 'silent', ready: (s) => s.loading, beforeGoto: (p) => p.clock.install() });
    await page.getByText(/^Preparing/).waitFor();
    await page.clock.fastForward(20_000);
    await page.getByText(/^Still trying to prepare/).waitFor();
  });

  it('plays a slice when it is clicked', async () => {
    const loop = await session.backend.sampleOf('loop');
    const { page, plugin } = await editor({ state: loadedState(loop, 1) });
    await signIn(page, session.backend.credentials);
    const second = page.getByRole('button', { name: /^Slice 2:/ });
    // The outline from the peaks is drawn behind the slices.
    await expect.poll(() => page.locator('canvas.main-wave').evaluate((canvas: HTMLCanvasElement) => {
      const data = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
      let drawn = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i]! > 0) drawn++;
      return drawn / (canvas.width * canvas.height);
    })).toBeGreaterThan(0.1);
    expect(await second.getAttribute('aria-label')).toMatch(/^Slice 2: C#4, /);
    await second.click();
    await plugin.waitForEvent(/^note-off 16 61$/);
    expect(pageNotes(plugin)).toEqual([['note-on', 61], ['note-off', 61]]);
  });

  it.each([
    [400, 560, 1], [800, 700, 1], [800, 700, 2], [1920, 1080, 1],
  ])('at %ix%i, scale %i, the keyboard and controls stay in the window', async (width, height, scale) => {
    const { page } = await withOneShot({ viewport: { width, height }, scale });
    await signIn(page, session.backend.credentials);
    await page.getByRole('grid', { name: 'Samples' }).getByRole('row').first().waitFor();
    const c4 = (await page.getByRole('button', { name: 'C4', exact: true }).boundingBox())!;
    expect(c4.y + c4.height).toBeLessThanOrEqual(height);
    expect(c4.x).toBeGreaterThanOrEqual(0);
    expect(c4.x + c4.width).toBeLessThanOrEqual(width);
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(width);
    const sound = page.getByRole('tab', { name: /^Sound/ });
    if (await sound.isVisible()) await sound.click();
    await page.getByRole('slider', { name: 'Attack' }).scrollIntoViewIfNeeded();
    const attack = (await page.getByRole('slider', { name: 'Attack' }).boundingBox())!;
    expect(attack.width).toBeGreaterThan(60);
    expect(attack.y + attack.height).toBeLessThanOrEqual(height);
  });

  // Sign-up and sign-in each run a memory-hard hash, seconds on a busy machine: the limits
  // here only guard against a hang.
  it('creates an account from the form, and says why a wrong password fails', async () => {
    const { page, plugin } = await editor();
    const email = `form-${Date.now().toString(36)}@vantrel.test`;
    await page.getByLabel('Email').fill(email);
    await page.getByLabel('Password').fill('a-long-enough-password');
    await page.getByRole('button', { name: 'Create account' }).click();
    // Either signed in or the page's own words on why not.
    const alert = page.getByRole('alert');
    const signOut = page.getByRole('button', { name: 'Sign out' });
    await expect.poll(async () => ((await alert.count()) > 0 ? alert.textContent() : (await signOut.count()) > 0 ? 'signed in' : 'waiting'), { timeout: 40_000 }).toBe('signed in');
    // The new account's pair reached the plug-in.
    await plugin.waitForLog(received('tokens'));
    await signOut.click();
    await page.getByLabel('Email').fill(email);
    await page.getByLabel('Password').fill('not-the-password');
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await expect.poll(async () => ((await alert.count()) > 0 ? alert.textContent() : 'no alert yet'), { timeout: 40_000 }).toMatch(/wrong email or password/i);
  }, 120_000);
});
