import { useState } from 'preact/hooks';
import { RANGES } from '../lib/ranges';
import type { SampleKind, SampleQuery } from '../service';

/** The search box and the filters as typed. */
export interface CatalogueFilters {
  q: string;
  kind: SampleKind | '';
  bpmMin: string;
  bpmMax: string;
  tag: string;
  setQ(value: string): void;
  setKind(value: SampleKind | ''): void;
  setBpmMin(value: string): void;
  setBpmMax(value: string): void;
  setTag(value: string): void;
}

function parseBpm(text: string): number | null {
  if (text.trim() === '') return null;
  const value = Number(text);
  return Number.isFinite(value) && value > 0 ? Math.min(value, RANGES.tempoMaxBpm) : null;
}

/** What the filters ask the service for; a tempo that is no number is no bound. */
export function filterQuery(filters: CatalogueFilters): SampleQuery {
  const { q, kind, bpmMin, bpmMax, tag } = filters;
  return { q: q.trim(), kind, bpmMin: parseBpm(bpmMin), bpmMax: parseBpm(bpmMax), tag: tag.trim() };
}

/** Owns the query: the search text and the filters, as the user typed them. */
export function useCatalogueFilters(): CatalogueFilters {
  const [q, setQ] = useState('');
  const [kind, setKind] = useState<SampleKind | ''>('');
  const [bpmMin, setBpmMin] = useState('');
  const [bpmMax, setBpmMax] = useState('');
  const [tag, setTag] = useState('');
  return { q, kind, bpmMin, bpmMax, tag, setQ, setKind, setBpmMin, setBpmMax, setTag };
}
