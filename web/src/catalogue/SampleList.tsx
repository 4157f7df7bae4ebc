import type { PreviewControls } from '../preview';
import type { Api, SampleInfo } from '../service';
import type { CatalogueCache } from './CatalogueCache';
import { SampleRow } from './SampleRow';
import type { RowSelection } from './useRowSelection';

interface SampleListProps {
  items: readonly SampleInfo[];
  selection: RowSelection;
  loadedId: string | null;
  canLoad: boolean;
  preview: PreviewControls;
  choose(index: number): void;
  /** "More like this" for a row. */
  moreLike(index: number): void;
  api: Api;
  cache: CatalogueCache;
}

/** The samples as a grid with one row each, keeping the focus itself. */
export function SampleList({ items, selection, loadedId, canLoad, preview, choose, moreLike, api, cache }: SampleListProps) {
  const { selected, list } = selection;
  return (
    <>
      <span id="sample-list-keys" class="sr-only">Enter loads the selected sample, Space previews it, Escape stops the preview, M lists sounds like it.</span>
      {/* A grid, not a listbox: an option may hold no button, and each row has its play button. */}
      <div
        id="sample-list"
        class="sample-list"
        role="grid"
        aria-label="Samples"
        tabIndex={0}
        ref={list}
        aria-activedescendant={selection.activeId}
        aria-describedby="sample-list-keys"
        onKeyDown={selection.onKeyDown}
      >
        {items.map((sample, index) => (
          <SampleRow
            key={sample.id}
            sample={sample}
            index={index}
            selected={index === selected}
            loaded={sample.id === loadedId}
            canLoad={canLoad}
            preview={preview.shown?.audioId === sample.audioId ? preview.shown : null}
            onChoose={() => {
              selection.select(index);
              choose(index);
            }}
            onPreview={() => {
              selection.select(index);
              list.current?.focus({ preventScroll: true });
              preview.toggle(sample);
            }}
            onMoreLike={() => {
              selection.select(index);
              moreLike(index);
            }}
            api={api}
            cache={cache}
          />
        ))}
      </div>
    </>
  );
}
