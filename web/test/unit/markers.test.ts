import { describe, expect, it } from 'vitest';
import { stillHeld } from '../../src/lib/heldEdit';
import {
  addMarker, dragMarker, keptOnsets, MARKER_GAP, markerKeyEdit, markersFrom, MAX_MARKERS, removeMarker, sameMarkers,
} from '../../src/lib/markers';

const duration = 4;
const markers = [1, 2, 3];
const onsets = [0.5, 1.5, 2.52, 3.5];
/** Near enough to an onset to snap: a radius of 0.05 s, as a few pixels of a 4 s sample are. */
const snap = { duration, onsets, radius: 0.05, free: false };

describe('adding a marker', () => {
  it.each<[string, number, number[], number]>([
    ['before the first', 0.5, [0.5, 1, 2, 3], 0],
    ['between two', 2.5, [1, 2, 2.5, 3], 2],
    ['after the last', 3.9, [1, 2, 3, 3.9], 3],
  ])('puts one %s in its place in time', (_name, time, expected, index) => {
    expect(addMarker(markers, time, duration)).toEqual({ markers: expected, index });
  });

  it('adds the first one', () => {
    expect(addMarker([], 2, duration)).toEqual({ markers: [2], index: 0 });
  });

  it.each<[string, number[], number]>([
    ['at the very start', markers, 0],
    ['at the end', markers, duration],
    ['past the end', markers, 5],
    ['on another', markers, 2],
    ['closer to another than the plug-in can tell apart', markers, 2 + MARKER_GAP / 2],
    ['beyond the 127 the keys can hold', Array.from({ length: MAX_MARKERS }, (_, i) => (i + 1) * 0.03), 3.95],
  ])('adds none %s', (_name, list, time) => {
    expect(addMarker(list, time, duration)).toBeNull();
  });
});

describe('dragging a marker', () => {
  it('moves it to where the pointer is', () => {
    expect(dragMarker(markers, 1, 2.3, snap)).toEqual([1, 2.3, 3]);
  });

  it('snaps it to an onset it comes near', () => {
    expect(dragMarker(markers, 1, 2.49, snap)).toEqual([1, 2.52, 3]);
  });

  it('with Shift, leaves it where the pointer is, near an onset or not', () => {
    expect(dragMarker(markers, 1, 2.49, { ...snap, free: true })).toEqual([1, 2.49, 3]);
  });

  it('snaps to the nearest of two onsets in reach', () => {
    expect(dragMarker([1, 3], 0, 2.0, { ...snap, onsets: [1.97, 2.02], radius: 0.05 })).toEqual([2.02, 3]);
  });

  it.each<[string, number, number[]]>([
    ['past the next marker', 3.4, [1, 3 - MARKER_GAP, 3]],
    ['before the previous one', 0.2, [1, 1 + MARKER_GAP, 3]],
  ])('stops it %s, so the order holds', (_name, time, expected) => {
    const moved = dragMarker(markers, 1, time, { ...snap, free: true });
    expect(moved[1]).toBeCloseTo(expected[1]!, 9);
    expect(moved[0]).toBe(1);
    expect(moved[2]).toBe(3);
  });

  it('keeps the first inside the audio', () => {
    expect(dragMarker(markers, 0, -1, { ...snap, free: true })[0]).toBeCloseTo(MARKER_GAP, 9);
    expect(dragMarker(markers, 2, 9, { ...snap, free: true })[2]).toBeCloseTo(duration - MARKER_GAP, 9);
  });

  it('does not snap onto an onset beyond its neighbour', () => {
    expect(dragMarker([1, 1.52, 2], 0, 1.49, { ...snap, onsets: [1.53] })).toEqual([1.49, 1.52, 2]);
  });
});

describe('removing a marker', () => {
  it.each([[0, [2, 3]], [1, [1, 3]], [2, [1, 2]]])('takes out the one at %i', (index, expected) => {
    expect(removeMarker(markers, index)).toEqual(expected);
  });
});

describe('the markers\' keys', () => {
  const key = (k: string, shiftKey = false) => ({ key: k, shiftKey });

  it.each<[string, ReturnType<typeof key>, number[]]>([
    ['Right moves it later by 10 ms', key('ArrowRight'), [1, 2.01, 3]],
    ['Left moves it earlier by 10 ms', key('ArrowLeft'), [1, 1.99, 3]],
    ['Shift+Right moves it by 1 ms', key('ArrowRight', true), [1, 2.001, 3]],
    ['Shift+Left moves it by 1 ms', key('ArrowLeft', true), [1, 1.999, 3]],
    ['Page Up moves it by 100 ms', key('PageUp'), [1, 2.1, 3]],
    ['Page Down moves it back by 100 ms', key('PageDown'), [1, 1.9, 3]],
  ])('%s', (_name, pressed, expected) => {
    const edit = markerKeyEdit(markers, 1, pressed, duration);
    expect(edit?.focus).toBe(1);
    expect(edit?.markers).toHaveLength(3);
    edit!.markers!.forEach((m, i) => expect(m).toBeCloseTo(expected[i]!, 9));
  });

  it('stops a move at the neighbour', () => {
    const edit = markerKeyEdit([1, 1.005], 0, key('PageUp'), duration);
    expect(edit?.markers?.[0]).toBeCloseTo(1.005 - MARKER_GAP, 9);
  });

  it.each<[string, number, ReturnType<typeof key>, number]>([
    ['Down picks the next one', 0, key('ArrowDown'), 1],
    ['Up picks the one before', 2, key('ArrowUp'), 1],
    ['Down stays on the last', 2, key('ArrowDown'), 2],
    ['Up stays on the first', 0, key('ArrowUp'), 0],
    ['Home picks the first', 2, key('Home'), 0],
    ['End picks the last', 0, key('End'), 2],
  ])('%s, moving none', (_name, index, pressed, focus) => {
    expect(markerKeyEdit(markers, index, pressed, duration)).toEqual({ focus });
  });

  it.each([['Delete'], ['Backspace']])('%s removes it and picks the next', (name) => {
    expect(markerKeyEdit(markers, 1, key(name), duration)).toEqual({ markers: [1, 3], focus: 1 });
    expect(markerKeyEdit(markers, 2, key(name), duration)).toEqual({ markers: [1, 2], focus: 1 });
    expect(markerKeyEdit([2], 0, key(name), duration)).toEqual({ markers: [], focus: null });
  });

  it('leaves other keys to the page', () => {
    expect(markerKeyEdit(markers, 1, key('a'), duration)).toBeNull();
    expect(markerKeyEdit(markers, 1, key('Tab'), duration)).toBeNull();
  });
});

describe('markers to start from', () => {
  it('keeps the onsets the sensitivity keeps', () => {
    const found = [{ time: 0, strength: 1 }, { time: 1, strength: 0.2 }, { time: 2, strength: 0.5 }, { time: 3, strength: 0.9 }];
    expect(keptOnsets(found, 50)).toEqual([0, 2, 3]);
    expect(keptOnsets(found, 0)).toEqual([0]);
    expect(keptOnsets(found, 100)).toEqual([0, 1, 2, 3]);
  });

  it('turns slice starts into markers: none at the start, in order, apart, at most 127', () => {
    expect(markersFrom([0, 2, 1, 1 + MARKER_GAP / 2, 4, 5], duration)).toEqual([1, 2]);
    expect(markersFrom(Array.from({ length: 300 }, (_, i) => i * 0.01), duration)).toHaveLength(MAX_MARKERS);
  });

  it('compares lists as the plug-in keeps them, in single precision', () => {
    expect(sameMarkers([0.1, 0.2], [Math.fround(0.1), Math.fround(0.2)])).toBe(true);
    expect(sameMarkers([0.1, 0.2], [0.1])).toBe(false);
    expect(sameMarkers([0.1, 0.2], [0.1, 0.3])).toBe(false);
  });
});

describe('an edit on its way to the plug-in', () => {
  const edit = [1.5, 3];
  const sent = [[1.2, 3], [1.4, 3], [1.5, 3]];

  it.each<[string, number[], boolean]>([
    ['is shown while the plug-in reports a list sent before it', [1.4, 3], true],
    ['ends with its echo, in single precision', [Math.fround(1.5), 3], false],
    ['ends when the plug-in reports another list, from the host', [1, 2, 3], false],
    ['ends when the plug-in still reports the list from before it, having refused it', [1, 3], false],
  ])('%s', (_name, reported, held) => {
    expect(stillHeld(edit, reported, sent, sameMarkers)).toBe(held);
  });
});
