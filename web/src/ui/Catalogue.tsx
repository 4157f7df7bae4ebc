import { useEffect, useRef, useState } from 'preact/hooks';
import type { Api, Peaks, SampleInfo, SampleKind } from '../lib/api';
import { ApiError } from '../lib/api';
import { formatSampleCount, morePagesAfter, type CatalogueCache } from '../lib/catalogue';
import { formatDuration, formatNumber } from '../lib/format';
import type { PreviewControls } from './preview';
import { Waveform } from './Waveform';
import { RANGES } from '../lib/ranges';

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

const PAGE = 30;

const ROW_POINTS = 96;

function RowWave({ api, cache, id }: { api: Api; cache: CatalogueCache; id: string }) {
  const [peaks, setPeaks] = useState<Peaks | null>(null);
  useEffect(() => {
    let live = true;
    void cache.rowPeaks(id, () => api.peaks(id, ROW_POINTS)).then((p) => live && setPeaks(p));
    return () => {
      live = false;
    };
  }, [api, cache, id]);
  return <Waveform peaks={peaks} class="row-wave" color="#9a9a9a" />;
}

function parseBpm(text: string): number | null {
  if (text.trim() === '') return null;
  const value = Number(text);
  return Number.isFinite(value) && value > 0 ? Math.min(value, RANGES.tempoMaxBpm) : null;
}

export function Catalogue({ api, cache, loadedId, canLoad, onLoad, onSignedOut, preview }: CatalogueProps) {
  const [q, setQ] = useState('');
  const [kind, setKind] = useState<SampleKind | ''>('');
  const [bpmMin, setBpmMin] = useState('');
  const [bpmMax, setBpmMax] = useState('');
  const [tag, setTag] = useState('');
  const [items, setItems] = useState<SampleInfo[]>([]);
  const [total, setTotal] = useState(0);
  const [totalExact, setTotalExact] = useState(true);
  const [more, setMore] = useState(false);
  const [selected, setSelected] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [tags, setTags] = useState<string[]>([]);
  const sequence = useRef(0);
  const list = useRef<HTMLDivElement>(null);

  const fetchPage = async (offset: number) => {
    const mine = ++sequence.current;
    const generation = cache.generation;
    setBusy(true);
    setError(null);
    try {
      const page = await api.samples({ q: q.trim(), kind, bpmMin: parseBpm(bpmMin), bpmMax: parseBpm(bpmMax), tag: tag.trim(), offset, limit: PAGE });
      if (mine !== sequence.current) return;
      setItems((old) => (offset === 0 ? page.items : [...old, ...page.items]));
      setTotal(page.total);
      setTotalExact(page.totalExact);
      setMore(morePagesAfter(offset, page.items.length, PAGE, page.total, page.totalExact));
      if (offset === 0) setSelected(0);
      cache.remember(page.items, generation);
      setTags((old) => Array.from(new Set([...old, ...page.items.flatMap((s) => s.tags)])).sort());
    } catch (e) {
      if (mine !== sequence.current) return;
      if (e instanceof ApiError && e.status === 401) onSignedOut();
      setError(e instanceof Error ? e.message : 'The catalogue could not be loaded.');
    } finally {
      if (mine === sequence.current) setBusy(false);
    }
  };

  useEffect(() => {
    const timer = setTimeout(() => void fetchPage(0), 250);
    return () => clearTimeout(timer);
  }, [q, kind, bpmMin, bpmMax, tag]);

  useEffect(() => {
    list.current?.querySelector(`[data-index="${selected}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [selected]);

  const choose = (index: number) => {
    const sample = items[index];
    if (sample && canLoad) onLoad(sample);
  };

  const onListKey = (e: KeyboardEvent) => {
    // Escape stops a preview first; in the search box it clears the text only when none sounds.
    if (e.key === 'Escape') {
      if (preview.stop()) {
        e.preventDefault();
        e.stopPropagation();
      }
      return;
    }
    // Space is the list's own (in the search box it types a space); it must not scroll.
    if (e.key === ' ' && e.target === list.current) {
      e.preventDefault();
      e.stopPropagation();
      const sample = items[selected];
      if (sample && !e.repeat) preview.toggle(sample);
      return;
    }
    if (items.length === 0) return;
    let next = selected;
    if (e.key === 'ArrowDown') next = Math.min(items.length - 1, selected + 1);
    else if (e.key === 'ArrowUp') next = Math.max(0, selected - 1);
    else if (e.key === 'Home' && e.currentTarget === list.current) next = 0;
    else if (e.key === 'End' && e.currentTarget === list.current) next = items.length - 1;
    else if (e.key === 'Enter') {
      e.preventDefault();
      e.stopPropagation();
      choose(selected);
      return;
    } else return;
    e.preventDefault();
    e.stopPropagation();
    if (next === selected) return;
    setSelected(next);
    preview.moved(items[next]!);
  };

  // The focus a screen reader follows is the selected row's sample cell.
  const activeId = items[selected] ? `sample-${items[selected]!.id}-cell` : undefined;

  return (
    <section class="catalogue" aria-label="Catalogue">
      <div class="filters">
        <input
          class="search"
          type="search"
          placeholder="Search samples"
          aria-label="Search samples"
          aria-controls="sample-list"
          aria-activedescendant={activeId}
          value={q}
          onInput={(e) => setQ((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => {
            e.stopPropagation();
            onListKey(e);
          }}
        />
        <div class="filter-row">
          <label>
            <span>Kind</span>
            <select value={kind} onChange={(e) => setKind((e.currentTarget as HTMLSelectElement).value as SampleKind | '')} onKeyDown={(e) => e.stopPropagation()}>
              <option value="">All</option>
              <option value="oneshot">One-shots</option>
              <option value="loop">Loops</option>
            </select>
          </label>
          <span class="tempo-range" role="group" aria-label="Tempo range">
            <span aria-hidden="true">BPM</span>
            <input type="number" inputMode="decimal" min={RANGES.tempoMinBpm} max={RANGES.tempoMaxBpm} placeholder="from" value={bpmMin} aria-label="Tempo from (BPM)" onInput={(e) => setBpmMin((e.currentTarget as HTMLInputElement).value)} onKeyDown={(e) => e.stopPropagation()} />
            <span aria-hidden="true">–</span>
            <input type="number" inputMode="decimal" min={RANGES.tempoMinBpm} max={RANGES.tempoMaxBpm} placeholder="to" value={bpmMax} aria-label="Tempo to (BPM)" onInput={(e) => setBpmMax((e.currentTarget as HTMLInputElement).value)} onKeyDown={(e) => e.stopPropagation()} />
          </span>
          <label class="tag-filter">
            <span>Tag</span>
            <input type="text" list="known-tags" value={tag} aria-label="Tag" onInput={(e) => setTag((e.currentTarget as HTMLInputElement).value)} onKeyDown={(e) => e.stopPropagation()} />
            <datalist id="known-tags">
              {tags.map((t) => <option key={t} value={t} />)}
            </datalist>
          </label>
        </div>
      </div>
      <div class="list-head">
        <div class="list-status" role="status">
          {error ?? (busy && items.length === 0 ? 'Searching…' : formatSampleCount(total, totalExact))}
          {!canLoad && !error && ' · not connected to the plug-in, so nothing can be loaded now'}
        </div>
        <label class="auto-preview">
          <input type="checkbox" checked={preview.auto} onChange={(e) => preview.setAuto((e.currentTarget as HTMLInputElement).checked)} />
          Auto-preview
        </label>
      </div>
      <span id="sample-list-keys" class="sr-only">Enter loads the selected sample, Space previews it, Escape stops the preview.</span>
      {/* A grid, not a listbox: an option may hold no button, and each row has its play button. */}
      <div
        id="sample-list"
        class="sample-list"
        role="grid"
        aria-label="Samples"
        tabIndex={0}
        ref={list}
        aria-activedescendant={activeId}
        aria-describedby="sample-list-keys"
        onKeyDown={onListKey}
      >
        {items.map((sample, index) => {
          const shown = preview.shown?.audioId === sample.audioId ? preview.shown : null;
          const sounding = shown !== null && shown.phase !== 'failed';
          const failure = shown?.phase === 'failed' ? `Preview failed${shown.reason ? `: ${shown.reason}` : ''}` : null;
          return (
            <div
              key={sample.id}
              id={`sample-${sample.id}`}
              data-index={index}
              role="row"
              aria-selected={index === selected}
              aria-label={sample.name}
              class={`row${index === selected ? ' selected' : ''}${sample.id === loadedId ? ' loaded' : ''}`}
              onClick={() => {
                setSelected(index);
                choose(index);
              }}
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
                    setSelected(index);
                    list.current?.focus({ preventScroll: true });
                    preview.toggle(sample);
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
        })}
      </div>
      {more && (
        <button type="button" class="more" disabled={busy} onClick={() => void fetchPage(items.length)}>
          Show more
        </button>
      )}
    </section>
  );
}
