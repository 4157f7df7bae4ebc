import { describe, expect, it } from 'vitest';
import { openEditor, signIn, waitForMessage } from '../support/editor.mjs';
import { editorSession } from '../support/session.mjs';

type Editor = Awaited<ReturnType<typeof openEditor>>;

const session = editorSession();

function editor(options: Parameters<typeof openEditor>[2] = {}) {
  return session.open(options);
}

const oneShotState = {
  loading: false,
  config: { sampleId: 103, audioId: 'a-103', attack: 0, release: 0.009999999776482582, detune: 0, stretch: 1.0, reversed: false },
};

describe(`editor against the ${process.env.VANTREL_SERVER ? 'service' : 'stand-in'}`, () => {
  it('signs in, finds a loop and loads it: the socket gets "tokens", then "load"', async () => {
    const { page, socket } = await editor();
    const loop = await session.backend.sampleOf('loop');
    await signIn(page, session.backend.credentials);
    const tokens = await waitForMessage(socket, (m) => m.type === 'tokens');
    expect(tokens.payload).toEqual({ accessToken: expect.any(String), refreshToken: expect.any(String) });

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
    const load = await waitForMessage(socket, (m) => m.type === 'load');
    expect(socket.messages.indexOf(tokens)).toBeLessThan(socket.messages.indexOf(load));
    expect(load.payload).toEqual({ sample: { id: loop.id, audioId: loop.audioId, bpm: loop.bpm }, audioInfo: { audio: { bpm: loop.bpm } } });
    expect(load.raw).toContain(`"id":${loop.id},`);
    // The plug-in's answer shows the loop with its slices on the waveform and the keys.
    await page.getByRole('group', { name: 'Slices' }).getByRole('button').first().waitFor();
    await expect.poll(() => page.getByRole('slider', { name: 'Tempo' }).getAttribute('aria-valuenow')).toBe(String(Math.fround(loop.bpm)));
  });

  it('loads a one-shot with "config" and no "loop"', async () => {
    const { page, socket } = await editor();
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
    const config = await waitForMessage(socket, (m) => m.type === 'config');
    expect(config.payload).toEqual({ sampleId: oneShot.id, audioId: oneShot.audioId, attack: 0, release: 0.01, detune: 0, stretch: 1, reversed: false });
    expect(socket.messages.some((m) => m.type === 'load')).toBe(false);
  });

  it('shows the state from the address at once, float noise rounded away', async () => {
    const { page } = await editor({ state: oneShotState });
    await expect.poll(() => page.getByLabel('Release in seconds').inputValue()).toBe('0.01');
    expect(await page.getByLabel('Stretch in times').inputValue()).toBe('1');
    expect(await page.getByRole('slider', { name: 'Tempo' }).count()).toBe(0);
  });

  it('dragging Attack sends "attack" messages, the last at the final value', async () => {
    const { page, socket } = await editor({ state: oneShotState });
    await waitForMessage(socket, (m) => m.type === 'ping');
    const slider = page.getByRole('slider', { name: 'Attack' });
    const box = (await slider.boundingBox())!;
    await page.mouse.move(box.x + 2, box.y + box.height / 2);
    await page.mouse.down();
    for (let step = 1; step <= 30; step++) await page.mouse.move(box.x + (box.width * 0.6 * step) / 30, box.y + box.height / 2);
    await page.mouse.up();
    const shown = Number(await slider.getAttribute('aria-valuenow'));
    expect(shown).toBeGreaterThan(0);
    // The shown value may already be the plug-in's single-precision echo of it.
    await expect
      .poll(() => Math.abs(Number(socket.messages.filter((m) => m.type === 'attack').at(-1)?.payload) - shown))
      .toBeLessThan(1e-6);
    expect(socket.messages.filter((m) => m.type === 'attack').length).toBeGreaterThan(1);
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
  ])('%s sends note-on and note-off', async (_name, press, note) => {
    const { page, socket } = await editor();
    await waitForMessage(socket, (m) => m.type === 'ping');
    await press(page);
    await waitForMessage(socket, (m) => m.type === 'note-off');
    expect(socket.messages.filter((m) => m.type.startsWith('note')).map((m) => [m.type, m.payload])).toEqual([['note-on', note], ['note-off', note]]);
  });

  it('lights C4 for a "note_on" from the plug-in and clears it on "note_off"', async () => {
    const { page, socket } = await editor();
    await waitForMessage(socket, (m) => m.type === 'ping');
    const c4 = page.getByRole('button', { name: 'C4', exact: true });
    expect(await c4.getAttribute('class')).not.toContain('lit');
    socket.send('note_on', { channel: 1, note: 60, velocity: 0.8 });
    await expect.poll(() => c4.getAttribute('class')).toContain('lit');
    socket.send('note_off', { channel: 1, note: 60, velocity: 0 });
    await expect.poll(() => c4.getAttribute('class')).not.toContain('lit');
  });

  it('says when the socket closes and reconnects', async () => {
    const { page, socket } = await editor();
    const status = page.getByRole('status').filter({ hasText: /Connect|Disconnect/ });
    await expect.poll(() => status.textContent()).toBe('Connected');
    socket.dropAll();
    await expect.poll(() => status.textContent()).toMatch(/Disconnected|Reconnecting/);
    await expect.poll(() => socket.connections).toBe(2);
    await expect.poll(() => status.textContent()).toBe('Connected');
    await waitForMessage(socket, (m) => m.type === 'ping' && m.connection === 2);
  });

  it('keeps the session over a reload and hands the plug-in a new token pair', async () => {
    const { page, socket } = await editor();
    await signIn(page, session.backend.credentials);
    await waitForMessage(socket, (m) => m.type === 'tokens' && m.connection === 1);
    await page.reload();
    await page.getByRole('button', { name: 'Sign out' }).waitFor();
    await waitForMessage(socket, (m) => m.type === 'tokens' && m.connection === 2);
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.getByRole('button', { name: 'Sign in', exact: true }).waitFor();
  });

  it.each([
    ['arrow key on Detune', async (page: Editor['page']) => {
      await page.getByRole('slider', { name: 'Detune' }).focus();
      await page.keyboard.press('ArrowUp');
    }, 'detune', 1],
    ['typing into Stretch', async (page: Editor['page']) => {
      await page.getByLabel('Stretch in times').fill('2.5');
      await page.getByLabel('Stretch in times').press('Enter');
    }, 'stretch', 2.5],
    ['End on Release', async (page: Editor['page']) => {
      await page.getByRole('slider', { name: 'Release' }).focus();
      await page.keyboard.press('End');
    }, 'release', 30],
    ['wheel on Attack', async (page: Editor['page']) => {
      await page.getByRole('slider', { name: 'Attack' }).hover();
      await page.mouse.wheel(0, -5000);
    }, 'attack', 30],
    ['the Reverse toggle', async (page: Editor['page']) => page.getByRole('button', { name: 'Reverse' }).click(), 'reverse', true],
    ['Help', async (page: Editor['page']) => page.getByRole('button', { name: 'Help' }).click(), 'link', expect.stringMatching(/^http:\/\/127\.0\.0\.1:\d+\/help\.html$/)],
  ])('%s sends its message', async (_name, act, type, value) => {
    const { page, socket } = await editor({ state: oneShotState });
    await waitForMessage(socket, (m) => m.type === 'ping');
    await act(page);
    await expect.poll(() => socket.messages.filter((m) => m.type === type).at(-1)?.payload).toEqual(value);
  });

  it('says it is still trying when loading takes over 20 s', async () => {
    const { page } = await editor({
      state: { loading: true, config: oneShotState.config },
      beforeGoto: (p) => p.clock.install(),
    });
    await page.getByText(/^Preparing/).waitFor();
    await page.clock.fastForward(20_000);
    await page.getByText(/^Still trying to prepare/).waitFor();
  });

  it('plays a slice when it is clicked', async () => {
    const loop = await session.backend.sampleOf('loop');
    const state = { loading: false, config: { sampleId: loop.id, audioId: loop.audioId, attack: 0, release: 0.01, detune: 0, stretch: 1, reversed: false, loop: { bpm: loop.bpm, sliceBeats: 1 } } };
    const { page, socket } = await editor({ state });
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
    await waitForMessage(socket, (m) => m.type === 'note-off');
    expect(socket.messages.filter((m) => m.type.startsWith('note')).map((m) => [m.type, m.payload])).toEqual([['note-on', 61], ['note-off', 61]]);
  });

  it.each([
    [400, 560, 1], [800, 700, 1], [800, 700, 2], [1920, 1080, 1],
  ])('at %ix%i, scale %i, the keyboard and controls stay in the window', async (width, height, scale) => {
    const { page } = await editor({ state: oneShotState, viewport: { width, height }, scale });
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

  it('creates an account from the form, and says why a wrong password fails', async () => {
    const { page, socket } = await editor();
    const email = `form-${Date.now().toString(36)}@vantrel.test`;
    await page.getByLabel('Email').fill(email);
    await page.getByLabel('Password').fill('a-long-enough-password');
    await page.getByRole('button', { name: 'Create account' }).click();
    // Either signed in or the page's own words on why not.
    const alert = page.getByRole('alert');
    const signOut = page.getByRole('button', { name: 'Sign out' });
    await expect.poll(async () => ((await alert.count()) > 0 ? alert.textContent() : (await signOut.count()) > 0 ? 'signed in' : 'waiting'), { timeout: 10_000 }).toBe('signed in');
    await signOut.click();
    await waitForMessage(socket, (m) => m.type === 'tokens');
    await page.getByLabel('Email').fill(email);
    await page.getByLabel('Password').fill('not-the-password');
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await expect.poll(async () => ((await alert.count()) > 0 ? alert.textContent() : 'no alert yet'), { timeout: 10_000 }).toMatch(/wrong email or password/i);
  });
});
