import { describe, expect, it } from 'vitest';
import { noteForKey, noteName } from '../../src/lib/notes';
import { keyOnOutline, planFromStarts, planSlices, sliceForNote, sliceRegions, sourceToView, viewToSource } from '../../src/lib/slices';

const range = (from: number, step: number, count: number) => Array.from({ length: count }, (_, i) => from + i * step);

describe('planSlices', () => {
  it.each([
    // name, samples, rate, bpm, beats, count, made, notes per slice of slice 0
    ['4 slices of a 4-bar loop', 352800, 44100, 120, 4, 4, 4, 32],
    ['8 slices', 352800, 44100, 120, 2, 8, 8, 16],
    ['one slice longer than the audio', 1000, 44100, 120, 4, 1, 1, 128],
    ['more than 128 slices (5512-sample slices)', 44100 * 100, 44100, 120, 0.25, 801, 128, 1],
    ['last slice shorter than 2 ms is not made', 88200 + 87, 44100, 120, 4, 2, 1, 64],
    ['last slice of exactly 2 ms is made', 88200 + 88, 44100, 120, 4, 2, 2, 64],
    ['slice shorter than 2 ms: nothing', 44100, 44100, 999, 1 / 64, 0, 0, 0],
  ])('%s', (_name, samples, rate, bpm, beats, count, made, perSlice) => {
    const plan = planSlices(samples, rate, bpm, beats);
    expect(plan.count).toBe(count);
    expect(plan.slices.length).toBe(made);
    expect(plan.slices[0]?.notes.length ?? 0).toBe(perSlice);
  });

  it('slice 0 of 4 answers every fourth note from C4, wrapping', () => {
    const plan = planSlices(352800, 44100, 120, 4);
    expect(plan.slices[0]!.notes).toEqual(range(60, 4, 32).map((n) => n % 128));
    expect([...plan.slices[0]!.notes].sort((a, b) => a - b)).toEqual(range(0, 4, 32));
  });

  it('starts slices at i * beats * 60 / bpm seconds', () => {
    expect(planSlices(352800, 44100, 120, 4).slices.map((s) => s.startSeconds)).toEqual([0, 2, 4, 6]);
    expect(planSlices(352800, 44100, 120, 4).slices.map((s) => s.startSample)).toEqual([0, 88200, 176400, 264600]);
  });

  it('counts in single precision like the plug-in', () => {
    // 16777217 samples is 16777216 in a float: one slice of that length, not two.
    expect(planSlices(16777217, 44100, 60 * 44100 / 16777216, 1).count).toBe(1);
  });
});

describe('sliceForNote', () => {
  const eight = planSlices(352800, 44100, 120, 2);
  it.each([[60, 0], [61, 1], [67, 7], [68, 0], [0, 4], [59, 7], [127, 3]])('with 8 slices note %i plays slice %i', (note, slice) => {
    expect(sliceForNote(note, eight)).toBe(slice);
  });
  it('agrees with the notes each slice answers', () => {
    for (const slice of eight.slices) for (const note of slice.notes) expect(sliceForNote(note, eight)).toBe(slice.index);
  });
  it('is null for a slice that was not made', () => {
    const short = planSlices(88200 + 87, 44100, 120, 4);
    expect(sliceForNote(61, short)).toBeNull();
    expect(sliceForNote(60, short)).toBe(0);
  });
});

describe('note names and computer keys', () => {
  it.each([[60, 'C4'], [61, 'C#4'], [59, 'B3'], [0, 'C-1'], [127, 'G9'], [69, 'A4']])('%i is %s', (note, name) => {
    expect(noteName(note)).toBe(name);
  });
  it.each([
    ['KeyA', 4, 60], ['KeyW', 4, 61], ['KeyK', 4, 72], ['Quote', 4, 77], ['KeyA', 3, 48],
    ['KeyA', 9, 120], ['KeyK', 9, null], ['KeyA', -1, 0], ['KeyQ', 4, null],
  ])('%s at octave %i plays %s', (code, octave, note) => {
    expect(noteForKey(code, octave)).toBe(note);
  });
});

describe('the slices the plug-in reports', () => {
  it('maps them to keys as equal slices of the same count are', () => {
    const plan = planFromStarts([0, 0.3, 1.1, 1.6], 44100);
    const equal = planSlices(352800, 44100, 120, 4);
    expect(plan.count).toBe(4);
    expect(plan.slices.map((s) => s.notes)).toEqual(equal.slices.map((s) => s.notes));
    expect(plan.slices.map((s) => s.startSeconds)).toEqual([0, 0.3, 1.1, 1.6]);
    expect(plan.slices[1]!.startSample).toBe(13230);
    expect(sliceForNote(61, plan)).toBe(1);
  });

  it('lays out the regions on the drawn outline, each to the start of the next', () => {
    const plan = planFromStarts([0, 1, 3], 44100);
    expect(sliceRegions(plan, 4, false).map((r) => [r.slice.index, r.start, r.width])).toEqual([[0, 0, 0.25], [1, 0.25, 0.5], [2, 0.75, 0.25]]);
  });

  it('mirrors source times on a reversed outline, each slice from its start on', () => {
    // Reversed, the end of the source is heard first, from the left.
    const plan = planFromStarts([4, 3, 1], 44100);
    expect(sliceRegions(plan, 4, true).map((r) => [r.slice.index, r.start, r.width])).toEqual([[0, 0, 0.25], [1, 0.25, 0.5], [2, 0.75, 0.25]]);
  });
});

describe('handles on the outline', () => {
  it.each([[0, false, 0], [1, false, 0.25], [1, true, 0.75], [9, false, 1], [-1, true, 1]])('draws %f s of 4 s (reversed: %s) at %f', (seconds, reversed, at) => {
    expect(sourceToView(seconds, 4, reversed)).toBe(at);
  });

  it.each([[0.25, false, 1], [0.25, true, 3], [1.5, false, 4]])('reads %f across the outline (reversed: %s) as %f s', (at, reversed, seconds) => {
    expect(viewToSource(at, 4, reversed)).toBe(seconds);
  });

  it('moves with Left and Right the way they point on a reversed outline', () => {
    expect([keyOnOutline('ArrowLeft', true), keyOnOutline('ArrowRight', true), keyOnOutline('ArrowLeft', false), keyOnOutline('Delete', true)])
      .toEqual(['ArrowRight', 'ArrowLeft', 'ArrowLeft', 'Delete']);
  });
});
