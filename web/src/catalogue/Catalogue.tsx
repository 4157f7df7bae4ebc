import { useEffect, useRef, useState } from 'preact/hooks';
import type { PreviewControls } from '../preview';
import type { Api, SampleInfo } from '../service';
import type { CatalogueCache } from './CatalogueCache';
import { CatalogueFilters } from './CatalogueFilters';
import { scrollerOf } from './listScroll';
import { formatSampleCount, similarStatus } from './listing';
import { SampleList } from './SampleList';
import type { ListSpot } from './SimilarView';
import { useCatalogueFilters } from './useCatalogueFilters';
import { useRowSelection } from './useRowSelection';
import { useSamplePages } from './useSamplePages';
import type { SimilarControls } from './useSimilarView';

interface CatalogueProps {
  api: Api;
  loadedId: string | null;
  canLoad: boolean;
  onLoad(sample: SampleInfo): void;
  /** Where the details of the samples listed and their row outlines are kept. */
  cache: CatalogueCache;
  onSignedOut(): void;
  preview: PreviewControls;
  /** "More like this": the sounds like a sample, listed in place of the search's. */
  similar: SimilarControls;
}

/** The signed-in user's samples: filters, the list, and more pages on demand; or the sounds like one of them. */
export function Catalogue({ api, cache, loadedId, canLoad, onLoad, onSignedOut, preview, similar }: CatalogueProps) {
  const showing = similar.shown;
  // A new query is a new search: the similar sounds give way to its answers.
  const filters = useCatalogueFilters(() => similar.view.back());
  // The selection is made below; a first page arrives long after this render.
  const pages = useSamplePages(api, cache, filters, { onSignedOut, onFirstPage: () => selection.reset() });
  const items = showing ? showing.items : pages.items;
  const busy = showing ? showing.busy : pages.busy;
  const error = showing ? showing.error : pages.error;
  const choose = (index: number) => {
    const sample = items[index];
    if (sample && canLoad) onLoad(sample);
  };
  const moreLike = (index: number) => {
    const sample = items[index];
    if (sample) similar.open({ id: sample.id, name: sample.name });
  };
  const selection = useRowSelection(items, { preview, choose, similar: moreLike });
  const { list } = selection;

  // Where the search's list is, for the way back: its row, and its pane's scroll while it shows.
  const searchSpot = useRef<ListSpot>({ selected: 0, scrollTop: 0 });
  if (!showing) searchSpot.current.selected = selection.selected;
  useEffect(() => {
    const onScroll = (e: Event) => {
      if (similar.view.shown || !list.current || list.current.offsetParent === null) return;
      const scroller = scrollerOf(list.current);
      if (scroller !== null && e.target === scroller) searchSpot.current.scrollTop = scroller.scrollTop;
    };
    similar.view.spotFrom(() => ({ ...searchSpot.current }));
    document.addEventListener('scroll', onScroll, true);
    return () => {
      similar.view.spotFrom(null);
      document.removeEventListener('scroll', onScroll, true);
    };
  }, [similar.view]);

  // A list of similar sounds starts at its first row, in view, with the keys on it.
  useEffect(() => {
    if (!showing) return;
    selection.reset();
    const scroller = scrollerOf(list.current);
    if (scroller !== null && list.current?.offsetParent !== null) scroller.scrollTop = 0;
    list.current?.focus({ preventScroll: true });
  }, [showing?.of]);

  // Back to the search as it was left: its row, then its scroll.
  const [restore, setRestore] = useState<ListSpot | null>(null);
  const back = () => {
    const spot = similar.view.back();
    if (spot === null) return;
    selection.select(spot.selected);
    setRestore(spot);
  };
  useEffect(() => {
    if (restore === null) return;
    const scroller = scrollerOf(list.current);
    if (scroller !== null) scroller.scrollTop = restore.scrollTop;
    list.current?.focus({ preventScroll: true });
    setRestore(null);
  }, [restore]);

  const status = showing
    ? similarStatus(showing)
    : error ?? (busy && items.length === 0 ? 'Searching…' : formatSampleCount(pages.total, pages.totalExact));
  return (
    <section class="catalogue" aria-label="Catalogue">
      <CatalogueFilters filters={filters} knownTags={pages.knownTags} activeId={selection.activeId} onSearchKey={selection.onKeyDown} />
      <div class="list-head">
        <div class="list-status" role="status">
          {status}
          {!canLoad && !error && ' · not connected to the plug-in, so nothing can be loaded now'}
        </div>
        {showing && (
          <button type="button" class="back-to-search" onClick={back}>
            Back to search
          </button>
        )}
        <label class="auto-preview">
          <input type="checkbox" checked={preview.auto} onChange={(e) => preview.setAuto((e.currentTarget as HTMLInputElement).checked)} />
          Auto-preview
        </label>
      </div>
      <SampleList items={items} selection={selection} loadedId={loadedId} canLoad={canLoad} preview={preview} choose={choose} moreLike={moreLike} api={api} cache={cache} />
      {!showing && pages.more && (
        <button type="button" class="more" disabled={busy} onClick={pages.showMore}>
          Show more
        </button>
      )}
    </section>
  );
}
