import type { SampleId } from '../lib/codec';
import type { Peaks, SampleInfo } from '../service';

/** The outline of the loaded sample, or null when the service had none. */
export interface ViewPeaks {
  id: SampleId;
  peaks: Peaks | null;
}

/**
 * What the page has learnt of the signed-in user's catalogue: sample details, the small
 * outlines of the list's rows and the outline of the loaded sample. It belongs to one
 * session: clear() on sign-out, so whoever signs in next sees none of it, and answers to
 * requests made before the clear are dropped.
 */
export class CatalogueCache {
  private readonly infos = new Map<SampleId, SampleInfo>();
  private readonly rows = new Map<SampleId, Promise<Peaks | null>>();
  private view: ViewPeaks | null = null;
  private readonly listeners = new Set<() => void>();
  private epoch = 0;

  /** Changes with every clear; hand it back with an answer to a request made now. */
  get generation(): number {
    return this.epoch;
  }

  info(id: SampleId): SampleInfo | null {
    return this.infos.get(id) ?? null;
  }

  remember(items: readonly SampleInfo[], generation = this.epoch): void {
    if (generation !== this.epoch) return;
    for (const item of items) this.infos.set(item.id, item);
    this.changed();
  }

  /** A row's outline, asked for once per sample; a failed request reads as none. */
  rowPeaks(id: SampleId, load: () => Promise<Peaks | null>): Promise<Peaks | null> {
    let request = this.rows.get(id);
    if (request === undefined) {
      request = load().catch(() => null);
      this.rows.set(id, request);
    }
    return request;
  }

  /** The outline last fetched for the loaded sample, whichever that was. */
  get viewPeaks(): ViewPeaks | null {
    return this.view;
  }

  setViewPeaks(id: SampleId, peaks: Peaks | null, generation = this.epoch): void {
    if (generation !== this.epoch) return;
    this.view = { id, peaks };
    this.changed();
  }

  clear(): void {
    this.epoch++;
    this.infos.clear();
    this.rows.clear();
    this.view = null;
    this.changed();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private changed(): void {
    for (const listener of this.listeners) listener();
  }
}
