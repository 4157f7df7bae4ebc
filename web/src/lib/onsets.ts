import type { Onset, OnsetReport } from './codec';

/** The onsets of the last few audios the plug-in reported, by audio id; the newest last. */
export type OnsetsSeen = ReadonlyMap<string, readonly Onset[]>;

/** Enough for going back and forth between a few samples without waiting for their onsets again. */
export const ONSETS_KEPT = 8;

export function rememberOnsets(seen: OnsetsSeen, report: OnsetReport): OnsetsSeen {
  const next = new Map(seen);
  next.delete(report.audioId);
  next.set(report.audioId, report.onsets);
  for (const oldest of next.keys()) {
    if (next.size <= ONSETS_KEPT) break;
    next.delete(oldest);
  }
  return next;
}
