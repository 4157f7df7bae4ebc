import { formatDuration, formatNumber } from '../lib/format';
import type { PreviewShown } from '../preview';
import type { Api, SampleInfo } from '../service';
import type { CatalogueCache } from './CatalogueCache';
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
  api: Api;
  cache: CatalogueCache;
}

/** One sample: its play button, then its name and facts, then its outline. */
export function SampleRow({ sample, index, selected, loaded, canLoad, preview: shown, onChoose, onPreview, api, cache }: SampleRowProps) {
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
          <span>{sample.bpm !== null ? `${formatNumber(sample.bpm, 2)} BPM` : '—'}</span>
          <span>{formatDuration(sample.durationSeconds)}</span>
          {sample.tags.length > 0 && <span class="row-tags">{sample.tags.join(' · ')}</span>}
        </span>
        {failure !== null && <span class="row-failed">{failure}</span>}
      </div>
      <RowWave api={api} cache={cache} id={sample.id} />
    </div>
  );
}
