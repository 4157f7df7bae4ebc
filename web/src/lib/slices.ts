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
