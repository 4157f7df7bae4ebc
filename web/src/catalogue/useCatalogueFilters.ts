import { useState } from 'preact/hooks';
import { isKeyName } from '../lib/notes';
import { RANGES } from '../lib/ranges';
import type { SampleKind, SampleQuery } from '../service';

/** The search box and the filters as typed. */
export interface CatalogueFilters {
  q: string;
  kind: SampleKind | '';
  bpmMin: string;
  bpmMax: string;
  tag: string;
  /** One of the 24 keys, or '' for any. */
  key: string;
  setQ(value: string): void;
  setKind(value: SampleKind | ''): void;
  setBpmMin(value: string): void;
  setBpmMax(value: string): void;
  setTag(value: string): void;
  setKey(value: string): void;
}

function parseBpm(text: string): number | null {
  if (text.trim() === '') return null;
  const value = Number(text);
  return Number.isFinite(value) && value > 0 ? Math.min(value, RANGES.tempoMaxBpm) : null;
}

/** What the filters ask the service for; a tempo that is no number is no bound, a key that is none is any. */
export function filterQuery(filters: Omit<CatalogueFilters, `set${string}`>): SampleQuery {
  const { q, kind, bpmMin, bpmMax, tag, key } = filters;
  return { q: q.trim(), kind, bpmMin: parseBpm(bpmMin), bpmMax: parseBpm(bpmMax), tag: tag.trim(), key: isKeyName(key) ? key : '' };
}

/** Owns the query: the search text and the filters, as the user typed them. onEdit hears every change the user makes. */
export function useCatalogueFilters(onEdit: () => void = () => {}): CatalogueFilters {
  const [q, setQ] = useState('');
  const [kind, setKind] = useState<SampleKind | ''>('');
  const [bpmMin, setBpmMin] = useState('');
  const [bpmMax, setBpmMax] = useState('');
  const [tag, setTag] = useState('');
  const [key, setKey] = useState('');
  const edit = <T>(set: (value: T) => void) => (value: T) => {
    set(value);
    onEdit();
  };
  return {
    q, kind, bpmMin, bpmMax, tag, key,
    setQ: edit(setQ), setKind: edit(setKind), setBpmMin: edit(setBpmMin), setBpmMax: edit(setBpmMax), setTag: edit(setTag), setKey: edit(setKey),
  };
}
