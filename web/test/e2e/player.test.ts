import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openEditor, waitForMessage } from '../support/editor.mjs';
import { editorSession } from '../support/session.mjs';

type Editor = Awaited<ReturnType<typeof openEditor>>;
type Message = Editor['socket']['messages'][number];

const session = editorSession();

async function editor(options: Parameters<typeof openEditor>[2] = {}) {
  const opened = await session.open(options);
  await waitForMessage(opened.socket, (m) => m.type === 'ping');
  return opened;
}

const sample = { sampleId: 103, audioId: 'a-103', attack: 0, release: 0.01, detune: 0, stretch: 1, reversed: false };
const oneShotState = { loading: false, config: sample };
const loopState = { loading: false, config: { ...sample, loop: { bpm: 120, sliceBeats: 4 } } };

const slider = (page: Page, name: string) => page.getByRole('slider', { name, exact: true });
const radio = (page: Page, group: string, name: string) =>
  page.getByRole('radiogroup', { name: group, exact: true }).getByRole('radio', { name, exact: true });

/** Presses on the track at `from` (a fraction of its width) and moves to `to`; the button stays down. */
async function pressAndMove(page: Page, track: Locator, from: number, to: number, steps = 12) {
  await track.scrollIntoViewIfNeeded();
  const box = (await track.boundingBox())!;
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * from, y);
  await page.mouse.down();
  for (let i = 1; i <= steps; i++) await page.mouse.move(box.x + box.width * (from + ((to - from) * i) / steps), y);
}

const gestures = (messages: Message[]) => messages.filter((m) => m.type === 'gesture');

describe(`player controls against the ${process.env.VANTREL_SERVER ? 'service' : 'stand-in'}`, () => {
  it.each<[string, (page: Page) => Promise<void>, string, unknown, (page: Page) => Promise<unknown>, unknown]>([
    ['typing a Gain', async (page) => {
      await page.getByLabel('Gain in decibels').fill('3.3');
      await page.getByLabel('Gain in decibels').press('Enter');
    }, 'gain', 3.3, (page) => slider(page, 'Gain').getAttribute('aria-valuenow'), String(Math.fround(3.3))],
    ['typing silence into Gain', async (page) => {
      await page.getByLabel('Gain in decibels').fill('-inf');
      await page.getByLabel('Gain in decibels').press('Enter');
    }, 'gain', -60, async (page) => [await slider(page, 'Gain').getAttribute('aria-valuetext'), await page.getByLabel('Gain in decibels').inputValue()],
    ['silent', '\u2212\u221e']],
    ['Home on Velocity', async (page) => {
      await slider(page, 'Velocity').focus();
      await page.keyboard.press('Home');
    }, 'velocity', 0, (page) => page.getByLabel('Velocity in percent').inputValue(), '0'],
    ['typing a Velocity', async (page) => {
      await page.getByLabel('Velocity in percent').fill('33.3');
      await page.getByLabel('Velocity in percent').press('Enter');
    }, 'velocity', 33.3, (page) => slider(page, 'Velocity').getAttribute('aria-valuenow'), String(Math.fround(33.3))],
    ['clicking To end', (page) => radio(page, 'Play mode', 'To end').click(), 'play-mode', 'to-end',
      (page) => radio(page, 'Play mode', 'To end').getAttribute('aria-checked'), 'true'],
    ['an arrow key in Slices', async (page) => {
      await radio(page, 'Slices', 'Poly').focus();
      await page.keyboard.press('ArrowRight');
    }, 'slice-voices', 'mono', async (page) => [
      await radio(page, 'Slices', 'Mono').getAttribute('aria-checked'),
      await page.evaluate(() => document.activeElement?.textContent),
    ], ['true', 'Mono']],
    ['clicking High', (page) => radio(page, 'Quality', 'High').click(), 'quality', 'high',
      (page) => radio(page, 'Quality', 'Standard').getAttribute('aria-checked'), 'false'],
  ])('%s with no sample loaded sends its message and shows the value echoed', async (_name, act, type, sent, shown, expected) => {
    // A fake clock lets the page's own hold of the user's value run out, so what is left
    // shown can only be the plug-in's answer.
    const { page, socket } = await editor({ beforeGoto: (p) => p.clock.install() });
    await act(page);
    const message = await waitForMessage(socket, (m) => m.type === type);
    expect(message.payload).toEqual(sent);
    expect(socket.messages.filter((m) => m.type === type)).toHaveLength(1);
    await page.clock.fastForward(2_000);
    await expect.poll(() => shown(page)).toEqual(expected);
    expect(gestures(socket.messages)).toEqual([]);
  });

  it('a drag of Gain sends gesture start, the values, then gesture end', async () => {
    const { page, socket } = await editor({ state: oneShotState });
    const gain = slider(page, 'Gain');
    await pressAndMove(page, gain, 0.2, 0.7);
    await page.mouse.up();
    await waitForMessage(socket, (m) => m.type === 'gesture' && m.payload.active === false);
    const sequence = socket.messages.filter((m) => m.type === 'gesture' || m.type === 'gain');
    expect(sequence[0]).toMatchObject({ type: 'gesture', payload: { id: 'gain', active: true } });
    expect(sequence.at(-1)).toMatchObject({ type: 'gesture', payload: { id: 'gain', active: false } });
    const values = sequence.slice(1, -1);
    expect(values.length).toBeGreaterThan(1);
    expect(values.every((m) => m.type === 'gain')).toBe(true);
    // The last value inside the gesture is where the drag let go (0.7 of -60..12 dB).
    expect(values.at(-1)!.payload).toBeCloseTo(-60 + 0.7 * 72, 0);
    await expect.poll(async () => Number(await gain.getAttribute('aria-valuenow'))).toBeCloseTo(Math.fround(values.at(-1)!.payload), 5);
  });

  it('every slider of a host parameter wraps its drag in a gesture with its ID; Tempo does not', async () => {
    const { page, socket } = await editor({ state: loopState });
    const sliders: Array<[string, string | null, string]> = [
      ['Attack', 'attack', 'attack'], ['Release', 'release', 'release'], ['Detune', 'detune', 'detune'],
      ['Stretch', 'stretch', 'stretch'], ['Slice length', 'slice_length', 'slice'], ['Gain', 'gain', 'gain'],
      ['Velocity', 'velocity', 'velocity'], ['Tempo', null, 'bpm'],
    ];
    for (const [name, id, type] of sliders) {
      const before = socket.messages.length;
      await pressAndMove(page, slider(page, name), 0.1, 0.8, 6);
      await page.mouse.up();
      await waitForMessage(socket, (m) => socket.messages.indexOf(m) >= before && m.type === type);
      if (id !== null) await waitForMessage(socket, (m) => socket.messages.indexOf(m) >= before && m.type === 'gesture' && !m.payload.active);
      const seen = socket.messages.slice(before).filter((m) => m.type === 'gesture' || m.type === type);
      const kinds = seen.map((m) => (m.type === 'gesture' ? `${m.payload.id}:${m.payload.active}` : 'value'));
      if (id === null) {
        expect(kinds.every((k) => k === 'value'), name).toBe(true);
      } else {
        expect(kinds[0], name).toBe(`${id}:true`);
        expect(kinds.at(-1), name).toBe(`${id}:false`);
        expect(kinds.slice(1, -1).every((k) => k === 'value') && kinds.length > 2, name).toBe(true);
      }
    }
  });

  it.each<[string, (page: Page) => Promise<void>, string]>([
    ['an arrow key on Gain', async (page) => {
      await slider(page, 'Gain').focus();
      await page.keyboard.press('ArrowDown');
    }, 'gain'],
    ['Page Up on Slice length', async (page) => {
      await slider(page, 'Slice length').focus();
      await page.keyboard.press('PageUp');
    }, 'slice'],
    ['the wheel on Velocity', async (page) => {
      await slider(page, 'Velocity').hover();
      await page.mouse.wheel(0, 400);
    }, 'velocity'],
    ['typing into Attack', async (page) => {
      await page.getByLabel('Attack in seconds').fill('2');
      await page.getByLabel('Attack in seconds').press('Enter');
    }, 'attack'],
  ])('%s sends its value with no gesture', async (_name, act, type) => {
    const { page, socket } = await editor({ state: loopState });
    await act(page);
    await waitForMessage(socket, (m) => m.type === type);
    // A gesture would have gone out before the value.
    expect(gestures(socket.messages)).toEqual([]);
  });

  it.each<[string, string, string, string, (editor: Editor) => Promise<void>]>([
    ['a cancelled pointer', 'Gain', 'gain', 'gain', async ({ page }) => {
      await slider(page, 'Gain').dispatchEvent('pointercancel', { pointerId: 1, isPrimary: true, pointerType: 'mouse' });
    }],
    ['the slider going away (the loop replaced by a one-shot)', 'Slice length', 'slice_length', 'slice', async ({ page, socket }) => {
      socket.setState(oneShotState);
      await slider(page, 'Slice length').waitFor({ state: 'detached' });
    }],
  ])('a drag ended by %s closes its gesture and sends nothing after', async (_name, name, id, type, end) => {
    const opened = await editor({ state: loopState });
    const { page, socket } = opened;
    await pressAndMove(page, slider(page, name), 0.1, 0.5, 4);
    await waitForMessage(socket, (m) => m.type === 'gesture' && m.payload.active);
    await end(opened);
    const closed = await waitForMessage(socket, (m) => m.type === 'gesture' && !m.payload.active);
    expect(closed.payload).toEqual({ id, active: false });
    const after = socket.messages.length;
    await page.mouse.move(10, 10, { steps: 4 });
    await page.mouse.up();
    // Give a stray trailing value time to arrive before checking there is none.
    await page.waitForTimeout(150);
    expect(socket.messages.slice(after).filter((m) => m.type === type || m.type === 'gesture')).toEqual([]);
    expect(gestures(socket.messages).map((m) => m.payload)).toEqual([{ id, active: true }, { id, active: false }]);
  });

  it('a host change moves every player control, except the one being dragged', async () => {
    const { page, socket } = await editor();
    socket.setPlayer({ gain: -12, velocity: 25, playMode: 'to-end', sliceVoices: 'mono', quality: 'high' });
    await expect.poll(async () => [
      await slider(page, 'Gain').getAttribute('aria-valuenow'),
      await page.getByLabel('Gain in decibels').inputValue(),
      await slider(page, 'Velocity').getAttribute('aria-valuenow'),
      await radio(page, 'Play mode', 'To end').getAttribute('aria-checked'),
      await radio(page, 'Slices', 'Mono').getAttribute('aria-checked'),
      await radio(page, 'Quality', 'High').getAttribute('aria-checked'),
      await radio(page, 'Quality', 'Standard').getAttribute('aria-checked'),
    ]).toEqual(['-12', '-12', '25', 'true', 'true', 'true', 'false']);

    const gain = slider(page, 'Gain');
    await pressAndMove(page, gain, 0.5, 0.8, 4);
    const held = await gain.getAttribute('aria-valuenow');
    socket.setPlayer({ gain: -40, velocity: 80 });
    await expect.poll(() => slider(page, 'Velocity').getAttribute('aria-valuenow')).toBe('80');
    expect(await gain.getAttribute('aria-valuenow')).toBe(held);
    // The drag goes on and wins: its values reach the plug-in after the host's.
    const box = (await gain.boundingBox())!;
    await page.mouse.move(box.x + box.width * 0.9, box.y + box.height / 2, { steps: 3 });
    await page.mouse.up();
    await waitForMessage(socket, (m) => m.type === 'gesture' && !m.payload.active);
    const last = socket.messages.filter((m) => m.type === 'gain').at(-1)!.payload;
    expect(last).toBeCloseTo(-60 + 0.9 * 72, 0);
    await expect.poll(async () => Number(await gain.getAttribute('aria-valuenow'))).toBeCloseTo(Math.fround(last), 5);
    // Once the drag is over, the next host change shows at once.
    socket.setPlayer({ gain: -40 });
    await expect.poll(() => gain.getAttribute('aria-valuenow')).toBe('-40');
  });

  it('with an older plug-in (no player in its state) shows the player controls disabled and sends no gestures', async () => {
    const { page, socket } = await editor({ state: oneShotState, olderPlugin: true });
    await expect.poll(() => slider(page, 'Gain').getAttribute('aria-disabled')).toBe('true');
    expect(await page.getByLabel('Gain in decibels').inputValue()).toBe('0');
    expect(await slider(page, 'Velocity').getAttribute('aria-disabled')).toBe('true');
    for (const [group, name] of [['Play mode', 'Gate'], ['Slices', 'Poly'], ['Quality', 'Standard']] as const) {
      expect(await radio(page, group, name).isDisabled()).toBe(true);
      expect(await radio(page, group, name).getAttribute('aria-checked')).toBe('true');
    }
    await radio(page, 'Quality', 'High').click({ force: true });
    // The sample's own controls still work; their drags go out as plain values.
    await pressAndMove(page, slider(page, 'Attack'), 0.1, 0.5, 4);
    await page.mouse.up();
    await waitForMessage(socket, (m) => m.type === 'attack');
    expect(socket.messages.filter((m) => ['gesture', 'gain', 'velocity', 'play-mode', 'slice-voices', 'quality'].includes(m.type))).toEqual([]);
  });
});
