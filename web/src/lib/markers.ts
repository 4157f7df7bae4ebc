/** Slice markers: seconds in the source audio, strictly increasing, inside (0, duration). */
/** The keys hold 128 slices: the one before the first marker and one after each. */
export const MAX_SLICES = 128;
export const MAX_MARKERS = MAX_SLICES - 1;
/** The least distance between two markers, and from a marker to either end of the audio. */
export const MARKER_GAP = 0.001;

const STEP = 0.01;
const FINE_STEP = 0.001;
const BIG_STEP = 0.1;

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

export function isNoteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= 127;
}

/** The plug-in's own rule for a `markers` list; `duration` null while it is not known. */
export function isMarkerList(value: unknown, duration: number | null): value is number[] {
  if (!Array.isArray(value) || value.length > MAX_MARKERS) return false;
  let previous = 0;
  for (const marker of value as unknown[]) {
    if (!finite(marker) || marker <= previous || (duration !== null && marker >= duration)) return false;
    previous = marker;
  }
  return true;
}

/** Compared as the plug-in keeps them, in single precision, so an echo is never taken for a change. */
export function sameMarkers(a: readonly number[], b: readonly number[]): boolean {
  return a.length === b.length && a.every((marker, i) => Math.fround(marker) === Math.fround(b[i]!));
}

/** Where marker `index` may go without passing its neighbours or leaving the audio. */
function bounds(markers: readonly number[], index: number, duration: number): [number, number] {
  const before = index > 0 ? markers[index - 1]! : 0;
  const after = index < markers.length - 1 ? markers[index + 1]! : duration;
  return [before + MARKER_GAP, after - MARKER_GAP];
}

function place(markers: readonly number[], index: number, time: number, duration: number): number[] {
  const [lo, hi] = bounds(markers, index, duration);
  if (lo > hi) return [...markers];
  const next = [...markers];
  next[index] = Math.min(hi, Math.max(lo, time));
  return next;
}

/** The new list and where the marker went, or null when there is no room for it. */
export function addMarker(markers: readonly number[], time: number, duration: number): { markers: number[]; index: number } | null {
  if (markers.length >= MAX_MARKERS || !(time >= MARKER_GAP && time <= duration - MARKER_GAP)) return null;
  if (markers.some((marker) => Math.abs(marker - time) < MARKER_GAP)) return null;
  const index = markers.filter((marker) => marker < time).length;
  return { markers: [...markers.slice(0, index), time, ...markers.slice(index)], index };
}

export function removeMarker(markers: readonly number[], index: number): number[] {
  return markers.filter((_, i) => i !== index);
}

/** The onset nearest to `time` within `radius`, or `time` when none is so near. */
export function snapToOnset(time: number, onsets: readonly number[], radius: number): number {
  let best = time;
  let distance = radius;
  for (const onset of onsets) {
    const d = Math.abs(onset - time);
    if (d <= distance) {
      best = onset;
      distance = d;
    }
  }
  return best;
}

export interface DragOptions {
  duration: number;
  /** Onset times to snap to. */
  onsets: readonly number[];
  /** Seconds within which a marker snaps to an onset. */
  radius: number;
  /** Shift held: no snapping. */
  free: boolean;
}

/** Marker `index` moved to `time`, snapped to an onset near it (one within its bounds) unless free. */
export function dragMarker(markers: readonly number[], index: number, time: number, options: DragOptions): number[] {
  const [lo, hi] = bounds(markers, index, options.duration);
  const reachable = options.free ? [] : options.onsets.filter((onset) => onset >= lo && onset <= hi);
  return place(markers, index, snapToOnset(time, reachable, options.radius), options.duration);
}

export interface KeyPress {
  key: string;
  shiftKey: boolean;
}

/**
 * What a key does to the focused marker: a new list and the marker to focus, only a
 * marker to focus, or null for a key the markers leave to the page.
 */
export function markerKeyEdit(markers: readonly number[], index: number, press: KeyPress, duration: number):
  { markers?: number[]; focus: number | null } | null {
  const last = markers.length - 1;
  const move = (by: number) => ({ markers: place(markers, index, markers[index]! + by, duration), focus: index });
  switch (press.key) {
    case 'ArrowRight': return move(press.shiftKey ? FINE_STEP : STEP);
    case 'ArrowLeft': return move(-(press.shiftKey ? FINE_STEP : STEP));
    case 'PageUp': return move(BIG_STEP);
    case 'PageDown': return move(-BIG_STEP);
    case 'ArrowDown': return { focus: Math.min(last, index + 1) };
    case 'ArrowUp': return { focus: Math.max(0, index - 1) };
    case 'Home': return { focus: 0 };
    case 'End': return { focus: last };
    case 'Delete':
    case 'Backspace': {
      const next = removeMarker(markers, index);
      return { markers: next, focus: next.length === 0 ? null : Math.min(index, next.length - 1) };
    }
    default: return null;
  }
}

/** The onset times a sensitivity keeps: those with strength >= 1 - sensitivity. */
export function keptOnsets(onsets: ReadonlyArray<{ time: number; strength: number }>, sensitivity: number): number[] {
  const least = 1 - sensitivity / 100;
  return onsets.filter((onset) => onset.strength >= least).map((onset) => onset.time);
}

/** Slice starts as markers to start from: none at the very start, in order, apart, at most 127. */
export function markersFrom(starts: readonly number[], duration: number): number[] {
  const markers: number[] = [];
  for (const time of [...starts].filter(finite).sort((a, b) => a - b)) {
    if (markers.length === MAX_MARKERS) break;
    const previous = markers[markers.length - 1] ?? 0;
    if (time - previous >= MARKER_GAP && time <= duration - MARKER_GAP) markers.push(time);
  }
  return markers;
}
