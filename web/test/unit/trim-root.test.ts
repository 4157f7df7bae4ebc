import { describe, expect, it } from 'vitest';
import { ROOT, SENSITIVITY } from '../../src/controls';
import { moveTrim, TRIM_GAP, trimKeyEdit } from '../../src/lib/trim';

const duration = 2;
const trim = { start: 0.5, end: 1.5 };

describe('trim', () => {
  it.each<[string, 'start' | 'end', number, { start: number; end: number }]>([
    ['the start later', 'start', 0.7, { start: 0.7, end: 1.5 }],
    ['the end earlier', 'end', 1.2, { start: 0.5, end: 1.2 }],
    ['the start to the top of the audio, no further', 'start', -1, { start: 0, end: 1.5 }],
    ['the end to the end of the audio, no further', 'end', 3, { start: 0.5, end: 2 }],
    ['the start up to the end, never past it', 'start', 1.9, { start: 1.5 - TRIM_GAP, end: 1.5 }],
    ['the end down to the start, never before it', 'end', 0.1, { start: 0.5, end: 0.5 + TRIM_GAP }],
  ])('moves %s', (_name, edge, time, expected) => {
    const moved = moveTrim(trim, edge, time, duration);
    expect(moved.start).toBeCloseTo(expected.start, 9);
    expect(moved.end).toBeCloseTo(expected.end, 9);
  });

  it.each<[string, 'start' | 'end', string, boolean, { start: number; end: number }]>([
    ['Right moves the start 10 ms later', 'start', 'ArrowRight', false, { start: 0.51, end: 1.5 }],
    ['Shift+Left moves the end 1 ms earlier', 'end', 'ArrowLeft', true, { start: 0.5, end: 1.499 }],
    ['Page Down moves the end 100 ms earlier', 'end', 'PageDown', false, { start: 0.5, end: 1.4 }],
    ['Home takes the start to the top', 'start', 'Home', false, { start: 0, end: 1.5 }],
    ['End takes the end to the end', 'end', 'End', false, { start: 0.5, end: 2 }],
  ])('%s', (_name, edge, key, shiftKey, expected) => {
    const moved = trimKeyEdit(trim, edge, { key, shiftKey }, duration);
    expect(moved?.start).toBeCloseTo(expected.start, 9);
    expect(moved?.end).toBeCloseTo(expected.end, 9);
  });

  it('leaves other keys to the page', () => {
    expect(trimKeyEdit(trim, 'start', { key: 'x', shiftKey: false }, duration)).toBeNull();
  });
});

describe('root note', () => {
  it.each([[60, 'C4'], [0, 'C-1'], [127, 'G9'], [61, 'C#4']])('shows %i as %s', (note, name) => {
    expect(ROOT.format(note)).toBe(name);
    expect(ROOT.speak?.(note)).toBe(name);
  });

  it.each<[string, number | null]>([
    ['C4', 60], ['c4', 60], ['C#4', 61], ['Db4', 61], ['A3', 57], ['B#3', 60], ['G9', 127], ['C-1', 0],
    ['60', 60], [' 72 ', 72], ['G#9', null], ['H2', null], ['128', null], ['-1', null], ['60.5', null], ['', null],
  ])('reads "%s" as %s', (text, note) => {
    expect(ROOT.parse(text)).toBe(note);
  });

  it.each<[number, 1 | -1, boolean, number]>([[60, 1, false, 61], [60, -1, true, 48], [127, 1, false, 127], [5, -1, true, 0]])(
    'steps from %i', (from, dir, big, to) => {
      expect(ROOT.step(from, dir, big, false)).toBe(to);
    });

  it('travels whole keys only', () => {
    expect(ROOT.fromPos(ROOT.toPos(60))).toBe(60);
    expect(ROOT.fromPos(0.5001)).toBe(64);
  });
});

describe('sensitivity', () => {
  it('is a percentage', () => {
    expect([SENSITIVITY.min, SENSITIVITY.max, SENSITIVITY.fromPos(0.5), SENSITIVITY.format(62.5)]).toEqual([0, 100, 50, '62.5']);
  });
});
