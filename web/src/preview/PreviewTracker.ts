import type { Outgoing, PreviewReport } from '../lib/codec';
import type { Clock } from '../lib/throttle';
import { realClock } from '../lib/throttle';
import { levelMatchGainDb } from './levelMatch';

/** What the page asks the plug-in to audition. */
export interface PreviewTarget {
  audioId: string;
  /** The sample's own tempo; only a loop has one. */
  bpm?: number;
  /** The level match; absent when the sample's loudness is not known. */
  gainDb?: number;
}

/** What a preview needs to know of a sample; an older service sends no loudness. */
export interface Previewable {
  audioId: string;
  kind: string;
  bpm: number | null;
  loudnessLufs?: number | null;
}

/** The state shown for the row last previewed; null is the rest state. */
export type PreviewShown =
  | { audioId: string; phase: 'loading' | 'playing' }
  | { audioId: string; phase: 'failed'; reason: string | null };

export const AUTO_PREVIEW_DELAY_MS = 150;

export function previewTarget(sample: Previewable): PreviewTarget {
  const { bpm } = sample;
  const target: PreviewTarget = { audioId: sample.audioId };
  if (sample.kind === 'loop' && bpm !== null && Number.isFinite(bpm) && bpm > 0) target.bpm = bpm;
  const gainDb = levelMatchGainDb(sample.loudnessLufs);
  if (gainDb !== undefined) target.gainDb = gainDb;
  return target;
}

export function isActive(shown: PreviewShown | null, audioId?: string): boolean {
  return shown !== null && shown.phase !== 'failed' && (audioId === undefined || shown.audioId === audioId);
}

/**
 * Auditions through the plug-in. Only the state of the preview asked for last is shown:
 * the plug-in may still report on one it replaced, and one that never reports (an older
 * plug-in) leaves the rest state as it is.
 */
export class PreviewTracker {
  private asked: string | null = null;
  private current: PreviewShown | null = null;
  private timer: unknown = null;

  constructor(
    private readonly send: (message: Outgoing) => boolean,
    private readonly onChange: (shown: PreviewShown | null) => void,
    private readonly clock: Clock = realClock,
    private readonly delayMs = AUTO_PREVIEW_DELAY_MS,
  ) {}

  get shown(): PreviewShown | null {
    return this.current;
  }

  /** Sends the preview at once; false when the link is down. */
  start(target: PreviewTarget): boolean {
    this.cancelPending();
    // Members that are absent stay absent: an older plug-in is given nothing new to read.
    const payload: PreviewTarget = { audioId: target.audioId };
    if (target.bpm !== undefined) payload.bpm = target.bpm;
    if (target.gainDb !== undefined) payload.gainDb = target.gainDb;
    if (!this.send({ type: 'preview', payload })) return false;
    this.asked = target.audioId;
    // Until the plug-in says otherwise the row rests; the row replaced goes dark at once.
    this.show(null);
    return true;
  }

  /** Stops a preview that is loading or playing, and drops one still waiting to go out. */
  stop(): boolean {
    this.cancelPending();
    if (!isActive(this.current)) return false;
    this.send({ type: 'preview-stop', payload: null });
    // A report already on its way for the stopped preview must not light it again.
    this.asked = null;
    this.show(null);
    return true;
  }

  /** What a play button does: stops its own preview, starts it otherwise. */
  toggle(target: PreviewTarget): boolean {
    return isActive(this.current, target.audioId) ? this.stop() : this.start(target);
  }

  /**
   * Starts a preview after a short quiet time, so a held arrow key sends only where it
   * stops; the last one asked for always goes out.
   */
  later(target: PreviewTarget): void {
    this.cancelPending();
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      if (!isActive(this.current, target.audioId)) this.start(target);
    }, this.delayMs);
  }

  cancelPending(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  report(report: PreviewReport): void {
    if (report.audioId !== this.asked) return;
    if (report.state === 'ended') this.show(null);
    else if (report.state === 'failed') this.show({ audioId: report.audioId, phase: 'failed', reason: report.reason ?? null });
    else this.show({ audioId: report.audioId, phase: report.state });
  }

  /** The link closed: whatever played there is no longer ours to show. */
  reset(): void {
    this.cancelPending();
    this.asked = null;
    this.show(null);
  }

  private show(next: PreviewShown | null): void {
    const same = next === null ? this.current === null
      : this.current !== null && this.current.audioId === next.audioId && this.current.phase === next.phase
        && (next.phase !== 'failed' || (this.current.phase === 'failed' && this.current.reason === next.reason));
    this.current = next;
    if (!same) this.onChange(next);
  }
}
