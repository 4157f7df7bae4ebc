import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Api } from '../service';
import type { CatalogueCache } from './CatalogueCache';
import type { SimilarOf, SimilarShown } from './SimilarView';
import { SIMILAR_LIMIT, SimilarView } from './SimilarView';

export interface SimilarControls {
  /** The sounds like a sample, listed in place of the search's; null: the search. */
  shown: SimilarShown | null;
  /** "More like this", from a row or from the loaded sample. */
  open(of: SimilarOf): void;
  view: SimilarView;
}

/** Owns "More like this": the list of the sounds nearest to a sample, and the way back to the search. */
export function useSimilarView(api: Api, cache: CatalogueCache, onSignedOut: () => void): SimilarControls {
  const [shown, setShown] = useState<SimilarShown | null>(null);
  const signedOut = useRef(onSignedOut);
  signedOut.current = onSignedOut;
  const view = useMemo(
    () => new SimilarView((id) => api.similar(id, SIMILAR_LIMIT), cache, setShown, () => signedOut.current()),
    [api, cache],
  );
  useEffect(() => cache.subscribe(() => view.dropIfCleared()), [cache, view]);
  return { shown, open: (of) => void view.open(of), view };
}
