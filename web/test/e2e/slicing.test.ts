import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { loadedState, openEditor, settled, signIn, waitForMessage } from '../support/editor.mjs';
import { received, startPluginHost } from '../support/plugin-host.mjs';
import { editorSession } from '../support/session.mjs';

// The stand-in plays a plug-in with slice modes for the cases the page alone decides (its
// snapping, its status lines, a host's change as the page shows it); the real plug-in's
// part follows below.
const session = editorSession();

const DURATION = 8;
/** Warm Keys 120 of the stand-in catalogue, cut at two markers. */
const manualLoop = {
  loading: false,
  config: {
    sampleId: 102, audioId: 'a-102', attack: 0, release: 0.01, detune: 0, stretch: 1, reversed: false,
    loop: { bpm: 120, sliceBeats: 1 }, sliceMode: 'manual', sensitivity: 50, markers: [2, 4], slices: [0, 2, 4], duration: DURATION,
  },
};
const ONSETS = [{ time: 0.5, strength: 0.9 }, { time: 3.25, strength: 0.8 }, { time: 6.125, strength: 0.3 }];

type Socket = Awaited<ReturnType<typeof session.openOnStandin>>['socket'];

const marker = (page: Page, n: number, of: number) => page.getByRole('slider', { name: `Marker ${n} of ${of}`, exact: true });
const markerLists = (socket: Socket) => socket.messages.filter((m) => m.type === 'markers').map((m) => m.payload as number[]);
const lastMarkers = (socket: Socket) => markerLists(socket).at(-1);

/** The page x of a time on the lane. */
async function laneX(page: Page, seconds: number) {
  const box = (await page.getByRole('group', { name: /^Markers:/ }).boundingBox())!;
  return { x: box.x + (seconds / DURATION) * box.width, y: box.y + box.height / 2 };
}

async function manualEditor() {
  const editor = await session.openOnStandin({ state: manualLoop });
  await waitForMessage(editor.socket, (m) => m.type === 'ping');
  editor.socket.send('onsets', { audioId: 'a-102', onsets: ONSETS });
  await marker(editor.page, 2, 2).waitFor();
  return editor;
}

describe('manual slicing against the stand-in', () => {
  it('drags a marker onto a hit near it, with Shift where the pointer is; the plug-in\'s list is shown', async () => {
    const { page, socket } = await manualEditor();
    // The onsets are in once From transients can use them.
    await expect.poll(() => page.getByRole('button', { name: 'From transients' }).isEnabled()).toBe(true);
    const from = await laneX(page, 2);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    // 3.22 s is a few pixels from the hit at 3.25 s.
    await page.mouse.move((await laneX(page, 2.6)).x, from.y, { steps: 4 });
    await page.mouse.move((await laneX(page, 3.22)).x, from.y, { steps: 4 });
    await page.mouse.up();
    await expect.poll(() => lastMarkers(socket)).toEqual([3.25, 4]);
    // Every message carried the whole list, the second marker where it was.
    expect(markerLists(socket).every((list) => list.length === 2 && list[1] === 4)).toBe(true);
    await expect.poll(() => marker(page, 1, 2).getAttribute('aria-valuenow')).toBe(String(Math.fround(3.25)));

    const shifted = await laneX(page, 3.22);
    await page.mouse.move((await laneX(page, 3.25)).x, shifted.y);
    await page.keyboard.down('Shift');
    await page.mouse.down();
    await page.mouse.move(shifted.x, shifted.y, { steps: 4 });
    await page.mouse.up();
    await page.keyboard.up('Shift');
    await expect.poll(() => lastMarkers(socket)?.[0]).not.toBe(3.25);
    expect(lastMarkers(socket)![0]).toBeCloseTo(3.22, 1);
    expect(Math.abs(lastMarkers(socket)![0]! - 3.25)).toBeGreaterThan(0.005);
    // The stand-in's state cuts at the markers, and the page shows its slices.
    await expect.poll(() => page.getByRole('group', { name: 'Slices' }).getByRole('button').count()).toBe(3);
  });

  it('shows the markers the plug-in reports after an edit, as the host set them', async () => {
    const { page, socket } = await manualEditor();
    await marker(page, 1, 2).focus();
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => lastMarkers(socket)?.[0]).toBeCloseTo(2.01, 6);
    socket.send('config', { loading: false, config: { ...socket.state.config, markers: [1, 5, 7], slices: [0, 1, 5, 7], sampleId: 102 } });
    await expect.poll(() => page.getByRole('group', { name: /^Markers:/ }).getByRole('slider').evaluateAll(
      (sliders) => sliders.map((s) => s.getAttribute('aria-valuenow')),
    )).toEqual(['1', '5', '7']);
    // The next edit starts from the plug-in's list, not the page's.
    await marker(page, 3, 3).focus();
    await page.keyboard.press('ArrowLeft');
    await expect.poll(() => lastMarkers(socket)).toEqual([1, 5, 6.99]);
  });

  it('adds with a double-click and removes with one on a marker', async () => {
    const { page, socket } = await manualEditor();
    // A few pixels from the hit at 6.125 s: the new marker snaps to it.
    const at = await laneX(page, 6.1);
    await page.mouse.dblclick(at.x, at.y);
    await expect.poll(() => lastMarkers(socket)).toEqual([2, 4, 6.125]);
    await marker(page, 3, 3).waitFor();
    const second = await laneX(page, 4);
    await page.mouse.dblclick(second.x, second.y);
    await expect.poll(() => lastMarkers(socket)).toEqual([2, Math.fround(6.125)]);
    await expect.poll(() => page.getByRole('status').filter({ hasText: /removed/ }).textContent()).toBe('Marker 2 removed; 2 markers');
  });

  it('takes the keys: Tab and arrows pick a marker, arrows move it, Shift finer, Delete removes it', async () => {
    const { page, socket } = await manualEditor();
    await page.getByRole('button', { name: 'From transients' }).click();
    // Sensitivity 50 % keeps the two strong hits.
    await expect.poll(() => lastMarkers(socket)).toEqual([0.5, 3.25]);
    await marker(page, 1, 2).focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Shift+ArrowRight');
    await expect.poll(() => lastMarkers(socket)?.[0]).toBeCloseTo(0.521, 6);
    await expect.poll(() => marker(page, 1, 2).getAttribute('aria-valuetext')).toBe('0.521 seconds');
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Marker 2 of 2');
    await page.keyboard.press('ArrowUp');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Marker 1 of 2');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowLeft');
    await expect.poll(() => lastMarkers(socket)?.[1]).toBeCloseTo(3.24, 6);
    await page.keyboard.press('Delete');
    await expect.poll(() => lastMarkers(socket)).toHaveLength(1);
    expect(lastMarkers(socket)![0]).toBeCloseTo(0.521, 6);
    // The focus moves on to the marker left once the page has drawn the list without the other.
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Marker 1 of 1');
    await page.getByRole('button', { name: 'From beats' }).click();
    // Equal slices of one beat at 120 BPM: one each half second.
    await expect.poll(() => lastMarkers(socket)).toEqual(Array.from({ length: 15 }, (_, i) => (i + 1) / 2));
  });

  it('moves a one-shot\'s trim with keys and by dragging, and sets its root note by name', async () => {
    const { page, socket } = await session.openOnStandin({
      state: {
        loading: false,
        config: {
          sampleId: 105, audioId: 'a-105', attack: 0, release: 0.01, detune: 0, stretch: 1, reversed: false,
          sliceMode: 'beats', trim: { start: 0, end: 4 }, rootNote: 48, duration: 4,
        },
      },
    });
    const start = page.getByRole('slider', { name: 'Trim start' });
    await start.focus();
    await page.keyboard.press('PageUp');
    await expect.poll(() => socket.messages.filter((m) => m.type === 'trim').at(-1)?.payload).toEqual({ start: 0.1, end: 4 });
    const end = (await page.getByRole('slider', { name: 'Trim end' }).boundingBox())!;
    const wave = (await page.getByRole('group', { name: 'Trim' }).boundingBox())!;
    await page.mouse.move(end.x + end.width / 2, end.y + end.height / 2);
    await page.mouse.down();
    // To three quarters of the way: 3 s of the 4.
    await page.mouse.move(wave.x + wave.width * 0.75, end.y + end.height / 2, { steps: 4 });
    await page.mouse.up();
    await expect.poll(() => socket.messages.filter((m) => m.type === 'trim').at(-1)?.payload.end).toBeCloseTo(3, 1);
    expect(socket.messages.filter((m) => m.type === 'trim').at(-1)?.payload.start).toBeCloseTo(0.1, 6);
    await expect.poll(() => page.getByRole('slider', { name: 'Root note' }).getAttribute('aria-valuetext')).toBe('C3');
    expect(await page.locator('.key.root').getAttribute('data-note')).toBe('48');
    await page.getByRole('textbox', { name: 'Root note' }).fill('A#3');
    await page.keyboard.press('Enter');
    await expect.poll(() => socket.messages.filter((m) => m.type === 'root_note').map((m) => m.payload)).toEqual([58]);
    await expect.poll(() => page.getByRole('slider', { name: 'Root note' }).getAttribute('aria-valuetext')).toBe('A#3');
    // The keyboard marks the key that plays the one-shot at its own pitch.
    await expect.poll(() => page.locator('.key.root').getAttribute('data-note')).toBe('58');
  });

  it('loads a one-shot with the service\'s root note after it, and a loop without one', async () => {
    // Whatever the backend lists: a pitched one-shot it gives a root note, and a loop.
    const listed = await session.backend.catalogue();
    const oneShot = listed.find((s) => s.kind === 'oneshot' && Number.isInteger(s.rootNote));
    const loop = listed.find((s) => s.kind === 'loop' && typeof s.bpm === 'number');
    expect(oneShot, 'the backend lists a one-shot with a root note').toBeDefined();
    expect(loop, 'the backend lists a loop').toBeDefined();
    const { page, socket } = await session.openOnStandin();
    await signIn(page, session.backend.credentials);
    const load = async (name: string) => {
      await page.getByLabel('Search samples').fill(name);
      await page.getByRole('grid', { name: 'Samples' }).getByRole('row', { name, exact: true }).waitFor();
      await expect.poll(() => page.getByRole('grid', { name: 'Samples' }).getByRole('row').count()).toBe(1);
      await page.getByLabel('Search samples').press('Enter');
    };
    await load(oneShot!.name);
    await waitForMessage(socket, (m) => m.type === 'root_note');
    const sent = socket.messages.filter((m) => ['config', 'load', 'root_note'].includes(m.type)).map((m) => [m.type, m.type === 'root_note' ? m.payload : m.payload.audioId]);
    expect(sent).toEqual([['config', oneShot!.audioId], ['root_note', oneShot!.rootNote]]);
    // A loop's slices play from C4 whatever its root: none is sent with it.
    await load(loop!.name);
    const loaded = await waitForMessage(socket, (m) => m.type === 'load');
    expect(loaded.payload.sample).toEqual({ id: loop!.id, audioId: loop!.audioId, bpm: loop!.bpm });
    expect(socket.messages.filter((m) => m.type === 'root_note')).toHaveLength(1);
  });

  it('drags the Sensitivity inside a host gesture, and a host change moves the mode and the sensitivity', async () => {
    const { page, socket } = await session.openOnStandin({ state: { loading: false, config: { ...manualLoop.config, sliceMode: 'transients' } } });
    const slider = page.getByRole('slider', { name: 'Sensitivity' });
    const box = (await slider.boundingBox())!;
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.8, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    await expect.poll(() => socket.messages.filter((m) => m.type === 'gesture').map((m) => m.payload))
      .toEqual([{ id: 'sensitivity', active: true }, { id: 'sensitivity', active: false }]);
    const types = socket.messages.map((m) => m.type).filter((t) => t === 'gesture' || t === 'sensitivity');
    expect(types[0]).toBe('gesture');
    expect(types.at(-1)).toBe('gesture');
    expect(types.filter((t) => t === 'sensitivity').length).toBeGreaterThan(1);
    expect(socket.messages.filter((m) => m.type === 'sensitivity').at(-1)?.payload).toBe(80);

    // The host automates both: the page shows what the plug-in now says.
    socket.send('config', { loading: false, config: { ...socket.state.config, sliceMode: 'manual', sensitivity: 20, sampleId: 102 } });
    await expect.poll(() => page.getByRole('radio', { name: 'Manual' }).getAttribute('aria-checked')).toBe('true');
    expect(await slider.count()).toBe(0);
    socket.send('config', { loading: false, config: { ...socket.state.config, sliceMode: 'transients', sensitivity: 20, sampleId: 102 } });
    await expect.poll(() => page.getByRole('slider', { name: 'Sensitivity' }).getAttribute('aria-valuenow')).toBe('20');
    expect(await page.getByRole('radio', { name: 'Transients' }).getAttribute('aria-checked')).toBe('true');
  });

  it('sends the mode picked, and shows it once the plug-in has it', async () => {
    const { page, socket } = await manualEditor();
    await page.getByRole('radio', { name: 'Beats' }).click();
    await waitForMessage(socket, (m) => m.type === 'slice_mode' && m.payload === 'beats');
    // In Beats the loop is cut by Slice length again, and no markers are offered.
    await page.getByRole('slider', { name: 'Slice length' }).waitFor();
    expect(await page.getByRole('group', { name: /^Markers:/ }).count()).toBe(0);
  });
});

type Editor = Awaited<ReturnType<typeof openEditor>>;
type Plugin = Editor['plugin'];

const REAL_SERVICE = Boolean(process.env.VANTREL_SERVER);
const drawnSlices = (page: Page) => page.getByRole('group', { name: 'Slices' }).getByRole('button');
const sliderValues = (page: Page) => page.getByRole('group', { name: /^Markers:/ }).getByRole('slider').evaluateAll(
  (sliders) => sliders.map((s) => Number(s.getAttribute('aria-valuenow'))),
);

/**
 * A loop to slice: on the real service a drum loop of its demo library, whose hits are
 * of several strengths; on the stand-in any loop (the host's scripted service plays the
 * same tone for all).
 */
async function sliceableLoop() {
  const drums = (await session.backend.catalogue()).find((s) => s.kind === 'loop' && /^Drums /.test(s.name));
  return drums ?? session.backend.sampleOf('loop');
}

/** The page on the real plug-in with a loop loaded at one beat a slice, its duration known. */
async function realLoop(beforeGoto?: (page: Page) => Promise<void>) {
  const loop = await sliceableLoop();
  const opened = await session.open({
    state: loadedState(loop, 1),
    beforeGoto,
    ready: (s) => !s.loading && s.config?.audioId === loop.audioId && s.config?.duration > 0,
  });
  await opened.plugin.waitForLog(received('ping'));
  await drawnSlices(opened.page).first().waitFor();
  return { ...opened, loop };
}

/** Waits until the plug-in's state satisfies `wanted`, then until the page draws its slices. */
async function pluginSlices(page: Page, plugin: Plugin, wanted: (config: any) => boolean, what: string) {
  const state = await plugin.waitForState((s) => !s.loading && wanted(s.config), what);
  await expect.poll(() => drawnSlices(page).count()).toBe(state.config.slices.length);
  return state.config;
}

/**
 * Records the states the page receives from the plug-in; give it as `beforeGoto`. The
 * page redraws each one, so a state without the sample's length or its cut takes the
 * trim handles, the marker lane and the slices away from under the user's hands.
 */
function statesSeen() {
  const states: any[] = [];
  const record = async (page: Page) => {
    page.on('websocket', (socket) => socket.on('framereceived', ({ payload }) => {
      const message = JSON.parse(String(payload));
      if (message.type === 'config') states.push(message.payload);
    }));
  };
  return { states, record };
}

async function laneAt(page: Page, seconds: number, duration: number) {
  const box = (await page.getByRole('group', { name: /^Markers:/ }).boundingBox())!;
  return { x: box.x + (seconds / duration) * box.width, y: box.y + box.height / 2 };
}

describe(`slicing against the real plug-in and the ${REAL_SERVICE ? 'service' : 'stand-in'}`, () => {
  // Only the service's drum loop has hits that Sensitivity sorts; the scripted tone has one.
  it.runIf(REAL_SERVICE)('Transients from the page moves the host parameter and cuts at the hits; Sensitivity changes the slices drawn', async () => {
    const { page, plugin } = await realLoop();
    const beats = (await plugin.state()).config;
    expect(beats.sliceMode).toBe('beats');
    const from = plugin.events.length;
    await page.getByRole('radio', { name: 'Transients', exact: true }).click();
    await plugin.waitForEvent(/^parameter slice_mode 0\.5$/, from);
    const transients = await pluginSlices(page, plugin, (c) => c.sliceMode === 'transients' && c.slices.join() !== beats.slices.join(), 'slices at the hits');
    expect(transients.sensitivity).toBe(50);

    const sensitivity = page.getByRole('slider', { name: 'Sensitivity', exact: true });
    await sensitivity.focus();
    await page.keyboard.press('Home');
    await plugin.waitForEvent(/^parameter sensitivity 0$/, from);
    // Only the strongest hits kept at 0 %, every one at 100 %: fewer slices, then more,
    // than at the default (waited for, as the state may name the value before the re-cut).
    await pluginSlices(page, plugin, (c) => c.sensitivity === 0 && c.slices.length < transients.slices.length, 'fewer slices at 0 %');
    await page.keyboard.press('End');
    await plugin.waitForEvent(/^parameter sensitivity 100$/, from);
    await pluginSlices(page, plugin, (c) => c.sensitivity === 100 && c.slices.length > transients.slices.length, 'more slices at 100 %');
    expect(await sensitivity.getAttribute('aria-valuenow')).toBe('100');
  });

  it('Manual markers added by double-click and moved by keys reach the plug-in and come back with the project', async () => {
    const seen = statesSeen();
    const { page, plugin, loop } = await realLoop(seen.record);
    const duration: number = (await plugin.state()).config.duration;
    const from = plugin.events.length;
    await page.getByRole('radio', { name: 'Manual', exact: true }).click();
    await plugin.waitForEvent(/^parameter slice_mode 1$/, from);
    // The page shows the lane at once; the plug-in is in Manual once it has re-cut.
    await pluginSlices(page, plugin, (c) => c.sliceMode === 'manual', 'manual slicing');
    await page.getByRole('group', { name: /^Markers:/ }).waitFor();
    // Shift places each where it is clicked, not on a hit near it; each is in before the next.
    await page.keyboard.down('Shift');
    for (const [n, at] of [[1, 0.25], [2, 0.6]] as const) {
      const where = await laneAt(page, at * duration, duration);
      await page.mouse.dblclick(where.x, where.y);
      await pluginSlices(page, plugin, (c) => c.markers.length === n, `${n} markers`);
    }
    await page.keyboard.up('Shift');
    await marker(page, 2, 2).waitFor();
    const added = (await plugin.state()).config;
    expect(added.markers[0]).toBeCloseTo(0.25 * duration, 1);
    expect(added.markers[1]).toBeCloseTo(0.6 * duration, 1);
    // The plug-in cuts on the frame nearest each marker.
    expect(added.slices).toHaveLength(3);
    expect(added.slices[0]).toBe(0);
    added.markers.forEach((at: number, i: number) => expect(added.slices[i + 1]).toBeCloseTo(at, 4));

    await marker(page, 2, 2).focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Shift+ArrowLeft');
    const moved = await pluginSlices(page, plugin, (c) => Math.abs(c.markers[1] - (added.markers[1] + 0.019)) < 1e-6, 'the second marker 19 ms on');
    expect(moved.markers[0]).toBe(added.markers[0]);
    await expect.poll(() => sliderValues(page)).toEqual(moved.markers);
    await settled(page, plugin);
    // Each edit re-cut the loop: a state that came while it did still held its length and a cut.
    const edited = seen.states.filter((s) => s.config?.audioId === loop.audioId);
    expect(edited.length).toBeGreaterThan(1);
    expect(edited.filter((s) => !(s.config.duration > 0) || !s.config.slices)).toEqual([]);

    // The host saves the project and opens it in a new plug-in.
    const saved = await plugin.save();
    const reopened = await startPluginHost({ origin: session.backend.origin, service: session.backend.service });
    try {
      await reopened.tokens(await session.backend.pluginTokens());
      await reopened.reopen(saved);
      const back = await reopened.waitForState((s) => !s.loading && s.config?.audioId === loop.audioId && s.config?.slices?.length === 3, 'the project reopened');
      expect(back.config).toMatchObject({ sliceMode: 'manual', markers: moved.markers, slices: moved.slices });
    } finally {
      await reopened.close();
    }
  });

  it('a one-shot\'s trim and root note reach the plug-in and come back with the project', async () => {
    const oneShot = await session.backend.sampleOf('oneshot', 1);
    const seen = statesSeen();
    const { page, plugin } = await session.open({
      state: loadedState(oneShot),
      ready: (s) => !s.loading && s.config?.audioId === oneShot.audioId && s.config?.duration > 0,
      beforeGoto: seen.record,
    });
    await plugin.waitForLog(received('ping'));
    const duration: number = (await plugin.state()).config.duration;
    await page.getByRole('slider', { name: 'Trim start', exact: true }).focus();
    await page.keyboard.press('PageUp');
    await page.getByRole('slider', { name: 'Trim end', exact: true }).focus();
    await page.keyboard.press('PageDown');
    const trimmed = await plugin.waitForState((s) => s.config?.trim?.end < duration - 0.05, 'the trim end moved');
    expect(trimmed.config.trim.start).toBeCloseTo(0.1, 6);
    expect(trimmed.config.trim.end).toBeCloseTo(duration - 0.1, 4);
    await page.getByRole('textbox', { name: 'Root note' }).fill('A#3');
    await page.keyboard.press('Enter');
    const rooted = await plugin.waitForState((s) => s.config?.rootNote === 58, 'root note A#3');
    expect(rooted.config.trim).toEqual(trimmed.config.trim);
    await expect.poll(() => page.locator('.key.root').getAttribute('data-note')).toBe('58');
    await settled(page, plugin);
    // A state that came while the plug-in took an edit in still held the one-shot's length.
    const edited = seen.states.filter((s) => s.config?.audioId === oneShot.audioId);
    expect(edited.length).toBeGreaterThan(1);
    expect(edited.filter((s) => !(s.config.duration > 0))).toEqual([]);

    const saved = await plugin.save();
    const reopened = await startPluginHost({ origin: session.backend.origin, service: session.backend.service });
    try {
      await reopened.tokens(await session.backend.pluginTokens());
      await reopened.reopen(saved);
      const back = await reopened.waitForState((s) => !s.loading && s.config?.audioId === oneShot.audioId, 'the project reopened');
      expect(back.config).toMatchObject({ rootNote: 58, trim: rooted.config.trim });
    } finally {
      await reopened.close();
    }
  });
});
