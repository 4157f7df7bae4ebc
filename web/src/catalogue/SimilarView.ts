import type { SampleId } from '../lib/codec';
import type { SampleInfo } from '../service';
import { ApiError } from '../service';
import type { CatalogueCache } from './CatalogueCache';

/** The sample whose nearest sounds are listed. */
export interface SimilarOf {
  id: SampleId;
  name: string;
}

/** Where the search's list was: its selected row and how far its pane was scrolled. */
export interface ListSpot {
  selected: number;
  scrollTop: number;
}

/** The list of sounds like one sample, in place of the search's. */
export interface SimilarShown {
  of: SimilarOf;
  items: SampleInfo[];
  busy: boolean;
  error: string | null;
}

/** How many of the nearest sounds are asked for (the service lists 50 at most). */
export const SIMILAR_LIMIT = 30;

const AT_TOP: ListSpot = { selected: 0, scrollTop: 0 };

function similarError(error: unknown): string {
  if (error instanceof ApiError && error.status === 404) return 'The service finds no similar sounds for this sample.';
  return error instanceof Error ? error.message : 'Similar sounds could not be loaded.';
}

/**
 * "More like this": the catalogue lists the sounds nearest to a sample instead of the
 * search's answers, which stay as they were (the filters, the pages shown), and back()
 * hands back where the search's list was, so it is shown as it was left. Only the answer
 * to the sample asked for last is taken; a clear of the cache (sign-out) closes it.
 */
export class SimilarView {
  private current: SimilarShown | null = null;
  private spot: ListSpot = AT_TOP;
  private sequence = 0;
  private generation: number;
  private readSpot: () => ListSpot = () => AT_TOP;

  constructor(
    private readonly load: (id: SampleId) => Promise<SampleInfo[]>,
    private readonly cache: CatalogueCache,
    private readonly onChange: (shown: SimilarShown | null) => void,
    private readonly onSignedOut: () => void = () => {},
  ) {
    this.generation = cache.generation;
  }

  get shown(): SimilarShown | null {
    return this.current;
  }

  /** The search's list tells where it is; read when a first similar list replaces it. */
  spotFrom(reader: (() => ListSpot) | null): void {
    this.readSpot = reader ?? (() => AT_TOP);
  }

  /** Lists the sounds nearest to a sample; from a similar list, Back still returns to the search. */
  async open(of: SimilarOf): Promise<void> {
    if (this.current === null) this.spot = this.readSpot();
    const mine = ++this.sequence;
    const generation = (this.generation = this.cache.generation);
    this.show({ of, items: [], busy: true, error: null });
    try {
      const items = await this.load(of.id);
      if (mine !== this.sequence || generation !== this.cache.generation) return;
      this.cache.remember(items, generation);
      this.show({ of, items, busy: false, error: null });
    } catch (error) {
      if (mine !== this.sequence || generation !== this.cache.generation) return;
      if (error instanceof ApiError && error.status === 401) this.onSignedOut();
      this.show({ of, items: [], busy: false, error: similarError(error) });
    }
  }

  /** Back to the search: where its list was, or null when no similar sounds were listed. */
  back(): ListSpot | null {
    const spot = this.current === null ? null : this.spot;
    this.sequence++;
    this.spot = AT_TOP;
    this.show(null);
    return spot;
  }

  /** Closes the list when the cache was cleared: whoever signs in next sees none of it. */
  dropIfCleared(): void {
    if (this.current !== null && this.generation !== this.cache.generation) this.back();
  }

  private show(next: SimilarShown | null): void {
    if (next === null && this.current === null) return;
    this.current = next;
    this.onChange(next);
  }
}
