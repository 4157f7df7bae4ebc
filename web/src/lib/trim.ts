/** A one-shot's trim: start and end in seconds of the source audio, start before end. */
import type { Trim } from './codec';
import type { KeyPress } from './markers';

/** The shortest a trim may leave: the plug-in fades a few ms in and out. */
export const TRIM_GAP = 0.01;

const STEP = 0.01;
const FINE_STEP = 0.001;
const BIG_STEP = 0.1;

export type TrimEdge = 'start' | 'end';

export function moveTrim(trim: Trim, edge: TrimEdge, time: number, duration: number): Trim {
  if (edge === 'start') return { start: Math.min(trim.end - TRIM_GAP, Math.max(0, time)), end: trim.end };
  return { start: trim.start, end: Math.max(trim.start + TRIM_GAP, Math.min(duration, time)) };
}

/** The trim after a key on one of its handles, or null for a key they leave to the page. */
export function trimKeyEdit(trim: Trim, edge: TrimEdge, press: KeyPress, duration: number): Trim | null {
  const at = trim[edge];
  const step = press.shiftKey ? FINE_STEP : STEP;
  switch (press.key) {
    case 'ArrowRight': case 'ArrowUp': return moveTrim(trim, edge, at + step, duration);
    case 'ArrowLeft': case 'ArrowDown': return moveTrim(trim, edge, at - step, duration);
    case 'PageUp': return moveTrim(trim, edge, at + BIG_STEP, duration);
    case 'PageDown': return moveTrim(trim, edge, at - BIG_STEP, duration);
    case 'Home': return moveTrim(trim, edge, 0, duration);
    case 'End': return moveTrim(trim, edge, duration, duration);
    default: return null;
  }
}
