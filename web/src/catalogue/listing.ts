import { formatNumber } from '../lib/format';
import { noteName } from '../lib/notes';
import type { SampleInfo } from '../service';

/** "1 sample", "14 samples", or "1000+ samples" when the service stopped counting. */
export function formatSampleCount(total: number, exact: boolean): string {
  return `${total}${exact ? '' : '+'} sample${total === 1 && exact ? '' : 's'}`;
}

/** Whether another page follows one of `got` rows asked for at `offset`; past a count the service
 *  stopped, a short page is the end. */
export function morePagesAfter(offset: number, got: number, pageSize: number, total: number, exact: boolean): boolean {
  return exact ? offset + got < total : got === pageSize;
}

/** What a row says of a sample beside its name; null where the catalogue knows nothing. */
export interface RowFacts {
  /** "92 BPM". */
  tempo: string | null;
  /** The tempo is the analysis' estimate, not the library's or the name's. */
  tempoEstimated: boolean;
  /** "A minor". */
  key: string | null;
  /** The root note's name, "C#3" (60 is C4). */
  root: string | null;
}

export function rowFacts(sample: SampleInfo): RowFacts {
  const tempo = sample.bpm !== null ? `${formatNumber(sample.bpm, 2)} BPM` : null;
  return {
    tempo,
    tempoEstimated: tempo !== null && sample.bpmSource === 'estimated',
    key: sample.key ?? null,
    root: sample.rootNote !== undefined ? noteName(sample.rootNote) : null,
  };
}

/** What the list says while it shows the sounds like one sample. */
export function similarStatus(shown: { of: { name: string }; items: readonly unknown[]; busy: boolean; error: string | null }): string {
  const like = `Like ${shown.of.name}`;
  if (shown.error !== null) return `${like}: ${shown.error}`;
  if (shown.busy) return `${like}: searching…`;
  return shown.items.length === 0 ? `${like}: no similar sounds` : `${like} · ${formatSampleCount(shown.items.length, true)}`;
}
