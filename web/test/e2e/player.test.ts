import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { loadedState, openEditor, settled, waitForMessage } from '../support/editor.mjs';
import { received } from '../support/plugin-host.mjs';
import { editorSession } from '../support/session.mjs';

type Editor = Awaited<ReturnType<typeof openEditor>>;
type Plugin = Editor['plugin'];

const session = editorSession();

async function editor(options: Parameters<typeof openEditor>[2] = {}) {
  const opened = await session.open(options);
  await opened.plugin.waitForLog(received('ping'));
  return opened;
}

const withLoop = async () => editor({ state: loadedState(await session.backend.sampleOf('loop')) });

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

/**
 * The host's view of one parameter from event `from` on, as its gestures, each the values
 * set inside it; "unwrapped" when a value came outside a gesture or a gesture was left open.
 */
function gestures(plugin: Plugin, key: string, from = 0): number[][] | 'unwrapped' {
  const found: number[][] = [];
  let open: number[] | null = null;
  for (const event of plugin.events.slice(from)) {
    const [what, id, value] = event.split(' ');
    if (id !== key) continue;
    if (what === 'gesture-begin' && open === null) open = [];
    else if (what === 'gesture-end' && open !== null) {
      found.push(open);
      open = null;
    } else if (what === 'parameter' && open !== null) open.push(Number(value));
    else return 'unwrapped';
  }
  return open === null ? found : 'unwrapped';
}

/** Each change in a gesture of its own, as the plug-in wraps one that came without. */
const oneByOne = (seen: ReturnType<typeof gestures>) => seen !== 'unwrapped' && seen.length > 0 && seen.every((g) => g.length === 1);

describe(`player controls against the ${process.env.VANTREL_SERVER ? 'service' : 'stand-in'}`, () => {
  // What is shown is what the plug-in reports: a value typed comes back as its parameter
  // holds it, a float or two away (3.3 dB as 3.299999237060547), and reads as typed.
  it.each<[string, (page: Page) => Promise<void>, string, string, unknown, (page: Page) => Promise<unknown>, unknown | ((state: any) => unknown)]>([
    ['typing a Gain', async (page) => {
      await page.getByLabel('Gain in decibels').fill('3.3');
      await page.getByLabel('Gain in decibels').press('Enter');
    }, 'gain', 'gain', 3.3, async (page) => [await slider(page, 'Gain').getAttribute('aria-valuenow'), await page.getByLabel('Gain in decibels').inputValue()],
    (state: any) => [String(state.player.gain), '+3.3']],
    ['typing silence into Gain', async (page) => {
      await page.getByLabel('Gain in decibels').fill('-inf');
      await page.getByLabel('Gain in decibels').press('Enter');
    }, 'gain', 'gain', -60, async (page) => [await slider(page, 'Gain').getAttribute('aria-valuetext'), await page.getByLabel('Gain in decibels').inputValue()],
    ['silent', '\u2212\u221e']],
    ['Home on Velocity', async (page) => {
      await slider(page, 'Velocity').focus();
      await page.keyboard.press('Home');
    }, 'velocity', 'velocity', 0, (page) => page.getByLabel('Velocity in percent').inputValue(), '0'],
    ['typing a Velocity', async (page) => {
      await page.getByLabel('Velocity in percent').fill('33.3');
      await page.getByLabel('Velocity in percent').press('Enter');
    }, 'velocity', 'velocity', 33.3, async (page) => [await slider(page, 'Velocity').getAttribute('aria-valuenow'), await page.getByLabel('Velocity in percent').inputValue()],
    (state: any) => [String(state.player.velocity), '33.3']],
    ['clicking To end', (page) => radio(page, 'Play mode', 'To end').click(), 'play-mode', 'play_mode', 'to-end',
      (page) => radio(page, 'Play mode', 'To end').getAttribute('aria-checked'), 'true'],
    ['an arrow key in Slices', async (page) => {
      await radio(page, 'Slices', 'Poly').focus();
      await page.keyboard.press('ArrowRight');
    }, 'slice-voices', 'slice_voices', 'mono', async (page) => [
      await radio(page, 'Slices', 'Mono').getAttribute('aria-checked'),
      await page.evaluate(() => document.activeElement?.textContent),
    ], ['true', 'Mono']],
    ['clicking High', (page) => radio(page, 'Quality', 'High').click(), 'quality', 'quality', 'high',
      (page) => radio(page, 'Quality', 'Standard').getAttribute('aria-checked'), 'false'],
  ])('%s with no sample loaded reaches the plug-in once and shows its echo', async (_name, act, type, key, sent, shown, expected) => {
    // A fake clock lets the page's own hold of the user's value run out, so what is left
    // shown can only be the plug-in's answer.
    const { page, plugin } = await editor({ beforeGoto: (p) => p.clock.install() });
    const from = plugin.events.length;
    await act(page);
    const line = await plugin.waitForLog(new RegExp(`^Received ${type} request \\[`));
    const value = /\[(.*)\]$/.exec(line)![1]!;
    expect(typeof sent === 'number' ? Number(value) : value).toEqual(sent);
    await page.clock.fastForward(2_000);
    const state = await plugin.state();
    await expect.poll(() => shown(page)).toEqual(typeof expected === 'function' ? expected(state) : expected);
    await plugin.state();
    expect(plugin.count(received(type))).toBe(1);
    // No gesture from the page; the plug-in wraps the change in one of its own for the host.
    expect(plugin.count(received('gesture'))).toBe(0);
    await expect.poll(() => gestures(plugin, key, from)).toEqual([[expect.any(Number)]]);
  });

  it('a drag of Gain is one host gesture around its values, ending where the drag let go', async () => {
    const { page, plugin } = await editor();
    const from = plugin.events.length;
    const gain = slider(page, 'Gain');
    await pressAndMove(page, gain, 0.2, 0.7);
    await page.mouse.up();
    await plugin.waitForEvent(/^gesture-end gain$/, from);
    const seen = gestures(plugin, 'gain', from);
    expect(seen).toHaveLength(1);
    const values = (seen as number[][])[0]!;
    expect(values.length).toBeGreaterThan(1);
    // The last value inside the gesture is where the drag let go (0.7 of -60..12 dB).
    const last = values.at(-1)!;
    expect(last).toBeCloseTo(-60 + 0.7 * 72, 0);
    expect(plugin.count(received('gesture'))).toBe(2);
    expect((await plugin.state()).player.gain).toBeCloseTo(last, 5);
    await expect.poll(async () => Number(await gain.getAttribute('aria-valuenow'))).toBeCloseTo(Math.fround(last), 5);
  });

  it('every slider of a host parameter wraps its drag in a gesture of its parameter; Tempo does not', async () => {
    const { page, plugin } = await withLoop();
    const sliders: Array<[string, string | null, string]> = [
      ['Attack', 'attack', 'attack'], ['Release', 'release', 'release'], ['Detune', 'detune', 'detune'],
      ['Stretch', 'stretch', 'stretch'], ['Slice length', 'slice_length', 'slice'], ['Gain', 'gain', 'gain'],
      ['Velocity', 'velocity', 'velocity'], ['Tempo', null, 'bpm'],
    ];
    for (const [name, id, type] of sliders) {
      const from = plugin.events.length;
      const fromLine = plugin.log.length;
      await pressAndMove(page, slider(page, name), 0.1, 0.8, 6);
      await page.mouse.up();
      await plugin.waitForLog(received(type), { from: fromLine });
      if (id === null) {
        await settled(page, plugin);
        expect(plugin.events.slice(from).filter((e) => e.startsWith('gesture-')), name).toEqual([]);
        expect(plugin.count(received('gesture'), fromLine), name).toBe(0);
        continue;
      }
      await plugin.waitForEvent(new RegExp(`^gesture-end ${id}$`), from);
      const seen = gestures(plugin, id, from);
      expect(seen, name).toHaveLength(1);
      expect((seen as number[][])[0]!.length, name).toBeGreaterThan(0);
    }
  });

  it.each<[string, (page: Page) => Promise<void>, string, string]>([
    ['an arrow key on Gain', async (page) => {
      await slider(page, 'Gain').focus();
      await page.keyboard.press('ArrowDown');
    }, 'gain', 'gain'],
    ['Page Up on Slice length', async (page) => {
      await slider(page, 'Slice length').focus();
      await page.keyboard.press('PageUp');
    }, 'slice', 'slice_length'],
    ['the wheel on Velocity', async (page) => {
      await slider(page, 'Velocity').hover();
      await page.mouse.wheel(0, 400);
    }, 'velocity', 'velocity'],
    ['typing into Attack', async (page) => {
      await page.getByLabel('Attack in seconds').fill('2');
      await page.getByLabel('Attack in seconds').press('Enter');
    }, 'attack', 'attack'],
  ])('%s sends its value with no gesture; the plug-in wraps each change for the host', async (_name, act, type, key) => {
    const { page, plugin } = await withLoop();
    const from = plugin.events.length;
    await act(page);
    await plugin.waitForLog(received(type));
    await settled(page, plugin);
    expect(plugin.count(received('gesture'))).toBe(0);
    expect(oneByOne(gestures(plugin, key, from))).toBe(true);
  });

  it.each<[string, string, string, string, (editor: Editor) => Promise<void>]>([
    ['a cancelled pointer', 'Gain', 'gain', 'gain', async ({ page }) => {
      await slider(page, 'Gain').dispatchEvent('pointercancel', { pointerId: 1, isPrimary: true, pointerType: 'mouse' });
    }],
    ['the slider going away (the loop replaced by a one-shot)', 'Slice length', 'slice_length', 'slice', async ({ page, plugin }) => {
      const oneShot = await session.backend.sampleOf('oneshot');
      await plugin.restore(loadedState(oneShot));
      await slider(page, 'Slice length').waitFor({ state: 'detached' });
    }],
  ])('a drag ended by %s closes its gesture and sends nothing after', async (_name, name, id, type, end) => {
    const opened = await withLoop();
    const { page, plugin } = opened;
    const from = plugin.events.length;
    await pressAndMove(page, slider(page, name), 0.1, 0.5, 4);
    await plugin.waitForEvent(new RegExp(`^gesture-begin ${id}$`), from);
    await end(opened);
    await plugin.waitForEvent(new RegExp(`^gesture-end ${id}$`), from);
    await page.mouse.move(10, 10, { steps: 4 });
    await page.mouse.up();
    await settled(page, plugin);
    // The page's messages: two gesture messages, and no value after the second.
    const closed = plugin.log.filter((line) => received('gesture').test(line));
    expect(closed).toHaveLength(2);
    const after = plugin.log.slice(plugin.log.lastIndexOf(closed[1]!));
    expect(after.filter((line) => received(type).test(line))).toEqual([]);
    expect(gestures(plugin, id, from)).toEqual([expect.any(Array)]);
  });

  it('a host change moves every player control, except the one being dragged', async () => {
    const { page, plugin } = await editor();
    await plugin.automate({ gain: -12, velocity: 25, playMode: 'to-end', sliceVoices: 'mono', quality: 'high' });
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
    const from = plugin.events.length;
    await pressAndMove(page, gain, 0.5, 0.8, 4);
    const held = await gain.getAttribute('aria-valuenow');
    await plugin.automate({ gain: -40, velocity: 80 });
    await expect.poll(() => slider(page, 'Velocity').getAttribute('aria-valuenow')).toBe('80');
    expect(await gain.getAttribute('aria-valuenow')).toBe(held);
    // The drag goes on and wins: its values reach the plug-in after the host's.
    const box = (await gain.boundingBox())!;
    await page.mouse.move(box.x + box.width * 0.9, box.y + box.height / 2, { steps: 3 });
    await page.mouse.up();
    await plugin.waitForEvent(/^gesture-end gain$/, from);
    const seen = gestures(plugin, 'gain', from);
    expect(seen).toHaveLength(1);
    const last = (seen as number[][])[0]!.at(-1)!;
    expect(last).toBeCloseTo(-60 + 0.9 * 72, 0);
    expect((await plugin.state()).player.gain).toBeCloseTo(last, 5);
    await expect.poll(async () => Number(await gain.getAttribute('aria-valuenow'))).toBeCloseTo(Math.fround(last), 5);
    // Once the drag is over, the next host change shows at once.
    await plugin.automate({ gain: -40 });
    await expect.poll(() => gain.getAttribute('aria-valuenow')).toBe('-40');
  });

  // The real plug-in is of this version: an older one is the stand-in's part.
  it('with an older plug-in (no player in its state) shows the player controls disabled and sends no gestures', async () => {
    const sample = { sampleId: 103, audioId: 'a-103', attack: 0, release: 0.01, detune: 0, stretch: 1, reversed: false };
    const { page, socket } = await session.openOnStandin({ state: { loading: false, config: sample }, olderPlugin: true });
    await waitForMessage(socket, (m) => m.type === 'ping');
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
