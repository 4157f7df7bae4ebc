import { isRecord, num } from '../lib/json';
import { isKeyName } from '../lib/notes';
import type { BpmSource, Peaks, SampleInfo, SampleKind } from './types';

const BPM_SOURCES: readonly BpmSource[] = ['given', 'name', 'estimated'];

export function readSample(value: unknown): SampleInfo | null {
  if (!isRecord(value)) return null;
  const id = typeof value.id === 'string' ? value.id : typeof value.id === 'number' ? String(value.id) : null;
  if (id === null || !/^\d+$/.test(id) || typeof value.audioId !== 'string') return null;
  const kind: SampleKind = value.kind === 'loop' ? 'loop' : 'oneshot';
  const sample: SampleInfo = {
    id,
    audioId: value.audioId,
    name: typeof value.name === 'string' && value.name !== '' ? value.name : `Sample ${id}`,
    kind,
    bpm: num(value.bpm),
    durationSeconds: num(value.durationSeconds) ?? 0,
    tags: Array.isArray(value.tags) ? value.tags.filter((t): t is string => typeof t === 'string') : [],
  };
  if (typeof value.sourceUrl === 'string' && /^https?:\/\//i.test(value.sourceUrl)) sample.sourceUrl = value.sourceUrl;
  const rate = num(value.sampleRate);
  if (rate !== null && rate > 0) sample.sampleRate = rate;
  // The analysis' findings: each taken only in its own shape, else left out.
  const source = value.bpmSource;
  if (typeof source === 'string' && (BPM_SOURCES as readonly string[]).includes(source)) sample.bpmSource = source as BpmSource;
  if (isKeyName(value.key)) sample.key = value.key;
  const root = num(value.rootNote);
  if (root !== null && Number.isInteger(root) && root >= 0 && root <= 127) sample.rootNote = root;
  const loudness = num(value.loudnessLufs);
  if (loudness !== null) sample.loudnessLufs = loudness;
  return sample;
}

/** A pair [low, high] of finite numbers, the service's one point of one channel. */
function isPair(value: unknown): value is [number, number] {
  return Array.isArray(value) && value.length === 2 && num(value[0]) !== null && num(value[1]) !== null;
}

/**
 * Reads the service's peaks answer, `{points, channels: [[[low, high], ...], ...]}` with
 * `points` pairs in every channel, and folds the channels into one outline. Anything
 * else gives null, and the page draws no outline.
 */
export function readPeaks(body: unknown): Peaks | null {
  if (!isRecord(body) || !Array.isArray(body.channels) || body.channels.length === 0) return null;
  const { points, channels } = body;
  if (typeof points !== 'number' || !Number.isSafeInteger(points) || points < 0) return null;
  if (!channels.every((c): c is Array<[number, number]> => Array.isArray(c) && c.length === points && c.every(isPair))) return null;
  const min = new Float32Array(points).fill(Number.POSITIVE_INFINITY);
  const max = new Float32Array(points).fill(Number.NEGATIVE_INFINITY);
  for (const channel of channels) {
    for (let i = 0; i < points; i++) {
      const [lo, hi] = channel[i]!;
      min[i] = Math.min(min[i]!, lo);
      max[i] = Math.max(max[i]!, hi);
    }
  }
  // A float file can go past full scale; keep its outline inside the view.
  let peak = 0;
  for (let i = 0; i < points; i++) peak = Math.max(peak, Math.abs(min[i]!), Math.abs(max[i]!));
  if (peak > 1.0001) {
    for (let i = 0; i < points; i++) {
      min[i] = min[i]! / peak;
      max[i] = max[i]! / peak;
    }
  }
  return { min, max };
}
