/** Where the plug-in cuts a loop and which keys play each piece; mirrors its arithmetic. */
export const ROOT_NOTE = 60;

export interface Slice {
  index: number;
  /** Start in the sample's own time, before the plug-in stretches it. */
  startSeconds: number;
  startSample: number;
  notes: number[];
}

export interface SlicePlan {
  /** How many slices the audio is counted as, including ones that are not made. */
  count: number;
  slices: Slice[];
}

export function sliceLengthSamples(sampleRate: number, bpm: number, sliceBeats: number): number {
  const length = sliceBeats / (bpm / 60 / sampleRate);
  if (Number.isNaN(length) || length < 0 || length >= 2 ** 64) return Number.POSITIVE_INFINITY;
  return Math.floor(length);
}

export function planSlices(numSamples: number, sampleRate: number, bpm: number, sliceBeats: number): SlicePlan {
  const none: SlicePlan = { count: 0, slices: [] };
  const length = sliceLengthSamples(sampleRate, bpm, sliceBeats);
  const minimum = Math.floor(sampleRate * 0.002);
  if (length === 0 || length < minimum) return none;
  const count = Number.isFinite(length)
    ? Math.ceil(Math.fround(Math.fround(numSamples) / Math.fround(length)))
    : (numSamples > 0 ? 1 : 0);
  if (count === 0) return none;
  const notesPerSlice = Math.ceil(128 / count);
  const slices: Slice[] = [];
  for (let i = 0; i < Math.min(count, 128); i++) {
    const start = Number.isFinite(length) ? i * length : 0;
    if (start >= numSamples || numSamples - start < minimum) break;
    const notes: number[] = [];
    for (let j = 0; j < notesPerSlice && i + j * count < 128; j++) notes.push((ROOT_NOTE + i + j * count) % 128);
    slices.push({ index: i, startSeconds: (i * sliceBeats * 60) / bpm, startSample: start, notes });
  }
  return { count, slices };
}

/** The slice a note plays, or null when the plug-in made no slice for it. */
export function sliceForNote(note: number, plan: SlicePlan): number | null {
  if (plan.count === 0) return null;
  const index = (((note - ROOT_NOTE) % 128) + 128) % 128 % plan.count;
  return index < plan.slices.length ? index : null;
}

/** The slices the plug-in reports by their starts, mapped to keys as equal slices of that count are. */
export function planFromStarts(starts: readonly number[], sampleRate: number): SlicePlan {
  const count = Math.min(starts.length, 128);
  if (count === 0) return { count: 0, slices: [] };
  const notesPerSlice = Math.ceil(128 / count);
  const slices = starts.slice(0, count).map((startSeconds, i) => {
    const notes: number[] = [];
    for (let j = 0; j < notesPerSlice && i + j * count < 128; j++) notes.push((ROOT_NOTE + i + j * count) % 128);
    return { index: i, startSeconds, startSample: Math.round(startSeconds * sampleRate), notes };
  });
  return { count, slices };
}

/** Where a time of the source audio is drawn, 0..1 across the outline (drawn backwards when reversed). */
export function sourceToView(seconds: number, duration: number, reversed: boolean): number {
  const at = Math.min(1, Math.max(0, seconds / duration));
  return reversed ? 1 - at : at;
}

export function viewToSource(at: number, duration: number, reversed: boolean): number {
  const clamped = Math.min(1, Math.max(0, at));
  return (reversed ? 1 - clamped : clamped) * duration;
}

/** Left and Right move a handle the way they point, on a reversed outline too. */
export function keyOnOutline(key: string, reversed: boolean): string {
  if (!reversed) return key;
  return key === 'ArrowLeft' ? 'ArrowRight' : key === 'ArrowRight' ? 'ArrowLeft' : key;
}

export interface SliceRegion {
  slice: Slice;
  /** 0..1 across the outline. */
  start: number;
  width: number;
}

/**
 * Each slice drawn from its start to the next start along the outline. `mirrored` for
 * starts in source time on a reversed outline; equal slices are counted in the order
 * they are heard, so they are not.
 */
export function sliceRegions(plan: SlicePlan, duration: number, mirrored: boolean): SliceRegion[] {
  if (duration <= 0) return [];
  const placed = plan.slices
    .map((slice) => ({ slice, start: sourceToView(slice.startSeconds, duration, mirrored) }))
    .sort((a, b) => a.start - b.start);
  return placed.map(({ slice, start }, i) => ({ slice, start, width: Math.max(0, (placed[i + 1]?.start ?? 1) - start) }));
}
