import type { SampleId } from '../lib/codec';

export interface TokenPair {
  accessToken: string;
  refreshToken: string;
}

export type SampleKind = 'oneshot' | 'loop';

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
}

export interface SampleQuery {
  q?: string;
  kind?: SampleKind | '';
  bpmMin?: number | null;
  bpmMax?: number | null;
  tag?: string;
  offset?: number;
  limit?: number;
}

/** Waveform outline: per point, the lowest and highest value over all channels. */
export interface Peaks {
  min: Float32Array;
  max: Float32Array;
}
