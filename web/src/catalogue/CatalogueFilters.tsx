import { KEY_NAMES } from '../lib/notes';
import { RANGES } from '../lib/ranges';
import type { SampleKind } from '../service';
import type { CatalogueFilters as Filters } from './useCatalogueFilters';

interface CatalogueFiltersProps {
  filters: Filters;
  knownTags: string[];
  /** The selected row's cell, which the search box points at too. */
  activeId: string | undefined;
  /** The search box moves the list's selection with the list's own keys. */
  onSearchKey(e: KeyboardEvent): void;
}

const valueOf = (e: Event) => (e.currentTarget as HTMLInputElement).value;

/** The search box, Kind, the tempo range, Key and Tag. */
export function CatalogueFilters({ filters, knownTags, activeId, onSearchKey }: CatalogueFiltersProps) {
  const { q, kind, bpmMin, bpmMax, tag, key } = filters;
  return (
    <div class="filters">
      <input
        class="search"
        type="search"
        placeholder="Search samples"
        aria-label="Search samples"
        aria-controls="sample-list"
        aria-activedescendant={activeId}
        value={q}
        onInput={(e) => filters.setQ(valueOf(e))}
        onKeyDown={(e) => {
          e.stopPropagation();
          onSearchKey(e);
        }}
      />
      <div class="filter-row">
        <label>
          <span>Kind</span>
          <select value={kind} onChange={(e) => filters.setKind((e.currentTarget as HTMLSelectElement).value as SampleKind | '')} onKeyDown={(e) => e.stopPropagation()}>
            <option value="">All</option>
            <option value="oneshot">One-shots</option>
            <option value="loop">Loops</option>
          </select>
        </label>
        <span class="tempo-range" role="group" aria-label="Tempo range">
          <span aria-hidden="true">BPM</span>
          <input type="number" inputMode="decimal" min={RANGES.tempoMinBpm} max={RANGES.tempoMaxBpm} placeholder="from" value={bpmMin} aria-label="Tempo from (BPM)" onInput={(e) => filters.setBpmMin(valueOf(e))} onKeyDown={(e) => e.stopPropagation()} />
          <span aria-hidden="true">–</span>
          <input type="number" inputMode="decimal" min={RANGES.tempoMinBpm} max={RANGES.tempoMaxBpm} placeholder="to" value={bpmMax} aria-label="Tempo to (BPM)" onInput={(e) => filters.setBpmMax(valueOf(e))} onKeyDown={(e) => e.stopPropagation()} />
        </span>
        <label>
          <span>Key</span>
          <select value={key} onChange={(e) => filters.setKey((e.currentTarget as HTMLSelectElement).value)} onKeyDown={(e) => e.stopPropagation()}>
            <option value="">Any</option>
            {KEY_NAMES.map((name) => <option key={name} value={name}>{name}</option>)}
          </select>
        </label>
        <label class="tag-filter">
          <span>Tag</span>
          <input type="text" list="known-tags" value={tag} aria-label="Tag" onInput={(e) => filters.setTag(valueOf(e))} onKeyDown={(e) => e.stopPropagation()} />
          <datalist id="known-tags">
            {knownTags.map((t) => <option key={t} value={t} />)}
          </datalist>
        </label>
      </div>
    </div>
  );
}
