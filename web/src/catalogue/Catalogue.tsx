import type { PreviewControls } from '../preview';
import type { Api, SampleInfo } from '../service';
import type { CatalogueCache } from './CatalogueCache';
import { CatalogueFilters } from './CatalogueFilters';
import { formatSampleCount } from './listing';
import { SampleList } from './SampleList';
import { useCatalogueFilters } from './useCatalogueFilters';
import { useRowSelection } from './useRowSelection';
import { useSamplePages } from './useSamplePages';

interface CatalogueProps {
  api: Api;
  loadedId: string | null;
  canLoad: boolean;
  onLoad(sample: SampleInfo): void;
  /** Where the details of the samples listed and their row outlines are kept. */
  cache: CatalogueCache;
  onSignedOut(): void;
  preview: PreviewControls;
}

/** The signed-in user's samples: filters, the list, and more pages on demand. */
export function Catalogue({ api, cache, loadedId, canLoad, onLoad, onSignedOut, preview }: CatalogueProps) {
  const filters = useCatalogueFilters();
  // The selection is made below; a first page arrives long after this render.
  const pages = useSamplePages(api, cache, filters, { onSignedOut, onFirstPage: () => selection.reset() });
  const { items, busy, error } = pages;
  const choose = (index: number) => {
    const sample = items[index];
    if (sample && canLoad) onLoad(sample);
  };
  const selection = useRowSelection(items, { preview, choose });

  return (
    <section class="catalogue" aria-label="Catalogue">
      <CatalogueFilters filters={filters} knownTags={pages.knownTags} activeId={selection.activeId} onSearchKey={selection.onKeyDown} />
      <div class="list-head">
        <div class="list-status" role="status">
          {error ?? (busy && items.length === 0 ? 'Searching…' : formatSampleCount(pages.total, pages.totalExact))}
          {!canLoad && !error && ' · not connected to the plug-in, so nothing can be loaded now'}
        </div>
        <label class="auto-preview">
          <input type="checkbox" checked={preview.auto} onChange={(e) => preview.setAuto((e.currentTarget as HTMLInputElement).checked)} />
          Auto-preview
        </label>
      </div>
      <SampleList items={items} selection={selection} loadedId={loadedId} canLoad={canLoad} preview={preview} choose={choose} api={api} cache={cache} />
      {pages.more && (
        <button type="button" class="more" disabled={busy} onClick={pages.showMore}>
          Show more
        </button>
      )}
    </section>
  );
}
