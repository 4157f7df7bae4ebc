import { formatDuration } from '../lib/format';
import type { PreviewShown } from '../preview';
import type { Api, SampleInfo } from '../service';
import type { CatalogueCache } from './CatalogueCache';
import { rowFacts } from './listing';
import { RowWave } from './RowWave';

interface SampleRowProps {
  sample: SampleInfo;
  index: number;
  selected: boolean;
  loaded: boolean;
  canLoad: boolean;
  /** This row's audition, or null when it rests. */
  preview: PreviewShown | null;
  /** A click on the row: select it and load its sample. */
  onChoose(): void;
  /** The play button: select the row and start or stop its audition. */
  onPreview(): void;
  /** "More like this": list the sounds nearest to this one. */
  onMoreLike(): void;
  api: Api;
  cache: CatalogueCache;
}

/** One sample: its play button, then its name and facts, "More like this", then its outline. */
export function SampleRow({ sample, index, selected, loaded, canLoad, preview: shown, onChoose, onPreview, onMoreLike, api, cache }: SampleRowProps) {
  const facts = rowFacts(sample);
  const sounding = shown !== null && shown.phase !== 'failed';
  const failure = shown?.phase === 'failed' ? `Preview failed${shown.reason ? `: ${shown.reason}` : ''}` : null;
  return (
    <div
      id={`sample-${sample.id}`}
      data-index={index}
      role="row"
      aria-selected={selected}
      aria-label={sample.name}
      class={`row${selected ? ' selected' : ''}${loaded ? ' loaded' : ''}`}
      onClick={onChoose}
    >
      <div role="gridcell" class="row-play-cell">
        {/* Out of the tab order: the list's Space does the same for the selected row. */}
        <button
          type="button"
          tabIndex={-1}
          class={`row-play${shown ? ` ${shown.phase}` : ''}`}
          aria-label={sounding ? 'Stop preview' : `Preview ${sample.name}`}
          aria-busy={shown?.phase === 'loading' ? true : undefined}
          title={failure ?? (sounding ? 'Stop preview' : 'Preview')}
          disabled={!canLoad}
          onClick={(e) => {
            // A click on the row loads the sample; this only auditions it.
            e.stopPropagation();
            onPreview();
          }}
        />
      </div>
      <div role="gridcell" id={`sample-${sample.id}-cell`} class="row-main">
        <span class="row-name">{sample.name}</span>
        <span class="row-meta">
          <span class={`badge ${sample.kind}`}>{sample.kind === 'loop' ? 'Loop' : 'One-shot'}</span>
          <span class="row-tempo">
            {facts.tempoEstimated && (
              <span class="estimated" role="img" aria-label="estimated" title="Tempo estimated from the audio">
                ~
              </span>
            )}
            {facts.tempo ?? '—'}
          </span>
          {facts.key !== null && <span class="row-key">{facts.key}</span>}
          {facts.root !== null && (
            <span class="row-root" title="Root note">
              <span class="sr-only">root </span>
              {facts.root}
            </span>
          )}
          <span>{formatDuration(sample.durationSeconds)}</span>
          {sample.tags.length > 0 && <span class="row-tags">{sample.tags.join(' · ')}</span>}
        </span>
        {failure !== null && <span class="row-failed">{failure}</span>}
      </div>
      <div role="gridcell" class="row-like-cell">
        {/* Out of the tab order too: the list's M key does the same for the selected row. */}
        <button
          type="button"
          tabIndex={-1}
          class="row-like"
          aria-label={`More like ${sample.name}`}
          title="More like this"
          onClick={(e) => {
            e.stopPropagation();
            onMoreLike();
          }}
        >
          ≈
        </button>
      </div>
      <RowWave api={api} cache={cache} id={sample.id} />
    </div>
  );
}
