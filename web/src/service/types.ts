import type { SampleId } from '../lib/codec';

export interface TokenPair {
  accessToken: string;
  refreshToken: string;
}

export type SampleKind = 'oneshot' | 'loop';

/** Where a sample's tempo came from: its library, its name, or the analysis of its audio. */
export type BpmSource = 'given' | 'name' | 'estimated';

export interface SampleInfo {
  id: SampleId;
  audioId: string;
  name: string;
  kind: SampleKind;
  bpm: number | null;
  durationSeconds: number;
  tags: string[];
  sourceUrl?: string;
  sampleRate?: number;
  // What the analysis found; absent when the service does not know it (or sends none yet).
  bpmSource?: BpmSource;
  /** "C major" .. "B minor". */
  key?: string;
  /** MIDI note, 60 is C4. */
  rootNote?: number;
  loudnessLufs?: number;
}

export interface SampleQuery {
  q?: string;
  kind?: SampleKind | '';
  bpmMin?: number | null;
  bpmMax?: number | null;
  tag?: string;
  /** One of the 24 keys; empty or absent: any. */
  key?: string;
  offset?: number;
  limit?: number;
}

/** Waveform outline: per point, the lowest and highest value over all channels. */
export interface Peaks {
  min: Float32Array;
  max: Float32Array;
}
