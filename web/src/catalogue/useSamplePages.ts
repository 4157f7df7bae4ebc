import { useEffect, useRef, useState } from 'preact/hooks';
import type { Api, SampleInfo } from '../service';
import { ApiError } from '../service';
import type { CatalogueCache } from './CatalogueCache';
import { morePagesAfter } from './listing';
import type { CatalogueFilters } from './useCatalogueFilters';
import { filterQuery } from './useCatalogueFilters';

const PAGE = 30;
/** Typing settles this long before the service is asked. */
const QUIET_MS = 250;

interface Listing {
  items: SampleInfo[];
  total: number;
  totalExact: boolean;
  more: boolean;
}

export interface SamplePages extends Listing {
  busy: boolean;
  error: string | null;
  /** Every tag seen in an answer so far, sorted, for the tag box's suggestions. */
  knownTags: string[];
  showMore(): void;
}

export interface PageHandlers {
  /** The service refused the session. */
  onSignedOut(): void;
  /** A first page replaced the list. */
  onFirstPage(): void;
}

/**
 * Owns the answers to the query: the samples listed page by page, their count, whether
 * a request is on its way and how the last one failed. Only the answer to the latest
 * request is taken, and a first page is asked for once the filters have settled.
 */
export function useSamplePages(api: Api, cache: CatalogueCache, filters: CatalogueFilters, handlers: PageHandlers): SamplePages {
  const [listing, setListing] = useState<Listing>({ items: [], total: 0, totalExact: true, more: false });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [knownTags, setKnownTags] = useState<string[]>([]);
  const sequence = useRef(0);

  const fetchPage = async (offset: number) => {
    const mine = ++sequence.current;
    const generation = cache.generation;
    setBusy(true);
    setError(null);
    try {
      const page = await api.samples({ ...filterQuery(filters), offset, limit: PAGE });
      if (mine !== sequence.current) return;
      setListing((old) => ({
        items: offset === 0 ? page.items : [...old.items, ...page.items],
        total: page.total,
        totalExact: page.totalExact,
        more: morePagesAfter(offset, page.items.length, PAGE, page.total, page.totalExact),
      }));
      if (offset === 0) handlers.onFirstPage();
      cache.remember(page.items, generation);
      setKnownTags((old) => Array.from(new Set([...old, ...page.items.flatMap((s) => s.tags)])).sort());
    } catch (e) {
      if (mine !== sequence.current) return;
      if (e instanceof ApiError && e.status === 401) handlers.onSignedOut();
      setError(e instanceof Error ? e.message : 'The catalogue could not be loaded.');
    } finally {
      if (mine === sequence.current) setBusy(false);
    }
  };

  const { q, kind, bpmMin, bpmMax, tag, key } = filters;
  useEffect(() => {
    const timer = setTimeout(() => void fetchPage(0), QUIET_MS);
    return () => clearTimeout(timer);
  }, [q, kind, bpmMin, bpmMax, tag, key]);

  return { ...listing, busy, error, knownTags, showMore: () => void fetchPage(listing.items.length) };
}
