import { useMemo, useRef } from 'preact/hooks';
import type { SampleConfig } from '../lib/codec';
import { formatBeats, formatDuration, formatNumber } from '../lib/format';
import { noteName } from '../lib/notes';
import type { SlicePlan } from '../lib/slices';
import { sliceRegions } from '../lib/slices';
import type { Peaks, SampleInfo } from '../service';
import { Waveform } from '../waveform';
import { MarkerEditor } from './MarkerEditor';
import { TrimHandles } from './TrimHandles';
import type { Slicing } from './useLoadedSample';

interface SampleViewProps {
  config: SampleConfig | null;
  loading: boolean;
  loadingLong: boolean;
  info: SampleInfo | null;
  peaks: Peaks | null;
  plan: SlicePlan | null;
  /** The plan's starts are source times, drawn mirrored on a reversed outline. */
  planInSource: boolean;
  /** Null for a plug-in without slice modes, trim and root note. */
  slicing: Slicing | null;
  durationSeconds: number | null;
  play(note: number, on: boolean): void;
  openLink(url: string): void;
  /** "More like this" for the loaded sample; absent while the catalogue cannot list any. */
  onMoreLike?: () => void;
}

/** "C4, F5, A#6 and 5 more keys": starts with the keys the button shows, so its name holds its visible text. */
function keyList(notes: number[]): string {
  const names = notes.map(noteName);
  if (names.length > 4) return `${names.slice(0, 3).join(', ')} and ${names.length - 3} more keys`;
  return `${names.join(', ')} ${names.length === 1 ? 'key' : 'keys'}`;
}

function cutBy(slicing: Slicing | null, sliceBeats: number): string {
  if (slicing?.mode === 'transients') return 'sliced at its hits';
  if (slicing?.mode === 'manual') return `sliced at ${slicing.markers.length} ${slicing.markers.length === 1 ? 'marker' : 'markers'}`;
  return `slices of ${formatBeats(sliceBeats)} beats`;
}

export function SampleView({ config, loading, loadingLong, info, peaks, plan, planInSource, slicing, durationSeconds, play, openLink, onMoreLike }: SampleViewProps) {
  const held = useRef(new Map<number, number>());
  const name = info?.name ?? (config ? `Sample ${config.sampleId}` : null);
  const duration = durationSeconds ?? 0;
  const reversed = config?.reversed ?? false;
  const editingMarkers = config?.loop !== undefined && slicing?.mode === 'manual' && duration > 0;
  const trim = config && !config.loop && slicing?.trim && duration > 0 ? slicing.trim : null;

  const regions = useMemo(() => (plan ? sliceRegions(plan, duration, planInSource && reversed) : []), [plan, duration, planInSource, reversed]);
  // The marker editor draws its own lines, where the user holds them.
  const markers = useMemo(() => (editingMarkers ? [] : regions.slice(1).map((r) => ({ at: r.start }))), [regions, editingMarkers]);

  const press = (id: number, note: number) => {
    held.current.set(id, note);
    play(note, true);
  };
  const lift = (id: number) => {
    const note = held.current.get(id);
    if (note === undefined) return;
    held.current.delete(id);
    play(note, false);
  };

  if (config === null && !loading) {
    return (
      <section class="sample-view empty" aria-label="Loaded sample">
        <p class="hint">No sample loaded. Choose one from the catalogue.</p>
      </section>
    );
  }

  const waveBox = (
    <div class={`wave-box${loading ? ' is-loading' : ''}`}>
      <Waveform peaks={peaks} reversed={reversed} markers={markers} class="main-wave" />
      {/* Keyed by the sample, so an edit on its way is never sent for the next one. */}
      {trim && slicing && <TrimHandles key={config?.sampleId} trim={trim} duration={duration} reversed={reversed} send={slicing.setTrim} />}
      {config?.reversed && <span class="wave-tag">Reversed</span>}
      {regions.length > 0 && (
        <div class="slices" role="group" aria-label="Slices">
          {regions.map(({ slice, start, width }) => (
            <button
              key={slice.index}
              type="button"
              class="slice"
              style={{ left: `${start * 100}%`, width: `${width * 100}%` }}
              aria-label={`Slice ${slice.index + 1}: ${keyList(slice.notes)}`}
              title={`Slice ${slice.index + 1}: ${slice.notes.map(noteName).join(' ')}`}
              onPointerDown={(e) => {
                if (e.button !== 0) return;
                (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
                press(e.pointerId, slice.notes[0]!);
              }}
              onPointerUp={(e) => lift(e.pointerId)}
              onPointerCancel={(e) => lift(e.pointerId)}
              onKeyDown={(e) => {
                if ((e.key === ' ' || e.key === 'Enter') && !e.repeat && !held.current.has(-1)) {
                  e.preventDefault();
                  e.stopPropagation();
                  press(-1, slice.notes[0]!);
                }
              }}
              onKeyUp={(e) => {
                if (e.key === ' ' || e.key === 'Enter') {
                  e.preventDefault();
                  lift(-1);
                }
              }}
              onBlur={() => lift(-1)}
            >
              <span class="slice-no">{slice.index + 1}</span>
              {/* Unseen between flex items; keeps "1" and "C4" apart in the text of the button. */}
              {' '}
              {width > 0.06 && <span class="slice-keys">{slice.notes.slice(0, 2).map(noteName).join(' ')}{slice.notes.length > 2 ? ' …' : ''}</span>}
            </button>
          ))}
        </div>
      )}
    </div>
  );

  return (
    <section class="sample-view" aria-label="Loaded sample" aria-busy={loading}>
      <header class="sample-head">
        <h2 class="sample-name">{name ?? 'Sample'}</h2>
        <div class="sample-facts">
          {config?.loop ? (
            <span>Loop · {formatNumber(config.loop.bpm, 2)} BPM · {cutBy(slicing, config.loop.sliceBeats)}</span>
          ) : config ? (
            <span>One-shot</span>
          ) : null}
          {durationSeconds !== null && durationSeconds > 0 && <span> · {formatDuration(durationSeconds)}</span>}
          {plan && plan.slices.length > 0 && <span> · {plan.slices.length} slices</span>}
        </div>
        {info?.sourceUrl && (
          <button type="button" class="link-button" onClick={() => openLink(info.sourceUrl!)}>
            Source page
          </button>
        )}
        {config && onMoreLike && (
          <button type="button" class="link-button" onClick={onMoreLike}>
            More like this
          </button>
        )}
      </header>
      {loading && (
        <p class="loading" role="status">
          <span class="spinner" aria-hidden="true" />
          {loadingLong ? `Still trying to prepare ${name ?? 'the sample'}…` : `Preparing ${name ?? 'the sample'}…`}
        </p>
      )}
      {editingMarkers && slicing ? <MarkerEditor key={config?.sampleId} slicing={slicing} duration={duration} reversed={reversed}>{waveBox}</MarkerEditor> : waveBox}
    </section>
  );
}
