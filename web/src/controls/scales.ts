import { GAIN_MAX, GAIN_MIN } from '../lib/codec';
import { formatBeats, formatNumber, formatSeconds, formatSemitones } from '../lib/format';
import { noteName, parseNote } from '../lib/notes';
import { clamp } from '../lib/numbers';
import { RANGES } from '../lib/ranges';
import type { ControlDef } from './ControlDef';

const round = (v: number, digits: number) => Math.round(v * 10 ** digits) / 10 ** digits;

function parseNumber(text: string): number | null {
  // U+2212 is the minus sign the page itself shows.
  const cleaned = text.trim().replace(/\u2212/g, '-').replace(',', '.').replace(/[^\d.+-]/g, '');
  if (cleaned === '' || cleaned === '-' || cleaned === '+') return null;
  const value = Number(cleaned);
  return Number.isFinite(value) ? value : null;
}

/** Times use a cubic curve so the short, most used settings get most of the travel. */
function seconds(label: string): ControlDef {
  const max = RANGES.envelopeMaxSeconds;
  const toPos = (v: number) => Math.cbrt(clamp(v, 0, max) / max);
  const fromPos = (p: number) => {
    const v = max * p ** 3;
    return round(v, v < 1 ? 3 : v < 10 ? 2 : 1);
  };
  return {
    label, unit: 's', spokenUnit: 'seconds', min: 0, max, toPos, fromPos,
    format: formatSeconds,
    step: (v, dir, big, fine) => fromPos(clamp(toPos(v) + dir * (big ? 0.1 : fine ? 0.002 : 0.02), 0, 1)),
    parse: parseNumber,
  };
}

export const ATTACK = seconds('Attack');
export const RELEASE = seconds('Release');

export const DETUNE: ControlDef = {
  label: 'Detune', unit: 'semitones', spokenUnit: 'semitones', min: -RANGES.detuneMaxSemitones, max: RANGES.detuneMaxSemitones,
  toPos: (v) => (v + RANGES.detuneMaxSemitones) / (2 * RANGES.detuneMaxSemitones),
  fromPos: (p) => round((2 * p - 1) * RANGES.detuneMaxSemitones, 2),
  format: formatSemitones,
  step: (v, dir, big, fine) => clamp(round(v + dir * (big ? 12 : fine ? 0.01 : 1), 2), -RANGES.detuneMaxSemitones, RANGES.detuneMaxSemitones),
  parse: parseNumber,
};

const STRETCH_SPAN = Math.log(RANGES.stretchMax / RANGES.stretchMin);
export const STRETCH: ControlDef = {
  label: 'Stretch', unit: 'ratio', spokenUnit: 'times', min: RANGES.stretchMin, max: RANGES.stretchMax,
  toPos: (v) => Math.log(clamp(v, RANGES.stretchMin, RANGES.stretchMax) / RANGES.stretchMin) / STRETCH_SPAN,
  fromPos: (p) => round(RANGES.stretchMin * Math.exp(p * STRETCH_SPAN), 2),
  format: (v) => formatNumber(v, 2),
  step: (v, dir, big, fine) => clamp(round(big ? v * 2 ** dir : v + dir * (fine ? 0.01 : 0.05), 2), RANGES.stretchMin, RANGES.stretchMax),
  parse: parseNumber,
};

const TEMPO_SPAN = Math.log(RANGES.tempoMaxBpm / RANGES.tempoMinBpm);
export const TEMPO: ControlDef = {
  label: 'Tempo', unit: 'BPM', spokenUnit: 'beats per minute', min: RANGES.tempoMinBpm, max: RANGES.tempoMaxBpm,
  toPos: (v) => Math.log(clamp(v, RANGES.tempoMinBpm, RANGES.tempoMaxBpm) / RANGES.tempoMinBpm) / TEMPO_SPAN,
  fromPos: (p) => round(RANGES.tempoMinBpm * Math.exp(p * TEMPO_SPAN), 1),
  format: (v) => formatNumber(v, 2),
  step: (v, dir, big, fine) => clamp(round(v + dir * (big ? 10 : fine ? 0.1 : 1), 2), RANGES.tempoMinBpm, RANGES.tempoMaxBpm),
  parse: parseNumber,
};

// Every power of two the host's Slice length reaches, so each of its values can be picked.
export const SLICE_CHOICES = [1 / 64, 1 / 32, 1 / 16, 1 / 8, 1 / 4, 1 / 2, 1, 2, 4, 8, 16, 32, 64];

function nearestChoice(v: number): number {
  let best = 0;
  for (let i = 1; i < SLICE_CHOICES.length; i++) {
    if (Math.abs(Math.log2(SLICE_CHOICES[i]! / v)) < Math.abs(Math.log2(SLICE_CHOICES[best]! / v))) best = i;
  }
  return best;
}

export const SLICE: ControlDef = {
  label: 'Slice length', unit: 'beats', spokenUnit: 'beats', min: SLICE_CHOICES[0]!, max: SLICE_CHOICES[SLICE_CHOICES.length - 1]!,
  toPos: (v) => nearestChoice(Math.max(v, 1e-6)) / (SLICE_CHOICES.length - 1),
  fromPos: (p) => SLICE_CHOICES[Math.round(clamp(p, 0, 1) * (SLICE_CHOICES.length - 1))]!,
  format: formatBeats,
  step: (v, dir, big) => {
    const index = nearestChoice(Math.max(v, 1e-6));
    const here = SLICE_CHOICES[index]!;
    // A value between choices (set by the host) first moves to the neighbour on that side.
    const from = dir > 0 && v < here ? index - 1 : dir < 0 && v > here ? index + 1 : index;
    return SLICE_CHOICES[clamp(from + dir * (big ? 2 : 1), 0, SLICE_CHOICES.length - 1)]!;
  },
  parse: (text) => {
    const fraction = /^\s*(\d+)\s*\/\s*(\d+)\s*$/.exec(text);
    if (fraction) return Number(fraction[1]) / Number(fraction[2]);
    const value = parseNumber(text);
    return value === null ? null : clamp(value, 1 / 64, 64);
  },
};

const SILENT_TEXT = '\u2212\u221e';

/** Linear in dB; the bottom of the range is silence, not -60 dB. */
export const GAIN: ControlDef = {
  label: 'Gain', unit: 'dB', spokenUnit: 'decibels', min: GAIN_MIN, max: GAIN_MAX,
  toPos: (v) => (clamp(v, GAIN_MIN, GAIN_MAX) - GAIN_MIN) / (GAIN_MAX - GAIN_MIN),
  fromPos: (p) => round(GAIN_MIN + clamp(p, 0, 1) * (GAIN_MAX - GAIN_MIN), 1),
  format: (v) => {
    if (v <= GAIN_MIN) return SILENT_TEXT;
    const text = formatNumber(v, 1);
    return v > 0 && text !== '0' ? `+${text}` : text;
  },
  speak: (v) => (v <= GAIN_MIN ? 'silent' : undefined),
  step: (v, dir, big, fine) => clamp(round(v + dir * (big ? 6 : fine ? 0.1 : 1), 1), GAIN_MIN, GAIN_MAX),
  parse: (text) => {
    const t = text.trim().toLowerCase();
    if (/^([-\u2212]\s*)?(\u221e|inf(inity)?)$/.test(t) || t === 'off' || t === 'silent') return GAIN_MIN;
    return parseNumber(t);
  },
};

export const VELOCITY: ControlDef = {
  label: 'Velocity', unit: '%', spokenUnit: 'percent', min: 0, max: RANGES.velocityMaxPercent,
  toPos: (v) => clamp(v, 0, 100) / 100,
  fromPos: (p) => Math.round(clamp(p, 0, 1) * 100),
  format: (v) => formatNumber(v, 1),
  step: (v, dir, big, fine) => clamp(round(v + dir * (big ? 10 : fine ? 0.1 : 1), 1), 0, RANGES.velocityMaxPercent),
  parse: parseNumber,
};

/** Percent of the onsets kept: those of strength 1 - sensitivity and more. */
export const SENSITIVITY: ControlDef = {
  label: 'Sensitivity', unit: '%', spokenUnit: 'percent', min: 0, max: 100,
  toPos: (v) => clamp(v, 0, 100) / 100,
  fromPos: (p) => Math.round(clamp(p, 0, 1) * 100),
  format: (v) => formatNumber(v, 1),
  step: (v, dir, big, fine) => clamp(round(v + dir * (big ? 10 : fine ? 0.1 : 1), 1), 0, 100),
  parse: parseNumber,
};

/** The key that plays a one-shot at its own pitch, by name as the keyboard shows them. */
export const ROOT: ControlDef = {
  label: 'Root note', unit: 'key', spokenUnit: '', min: 0, max: 127,
  toPos: (v) => clamp(v, 0, 127) / 127,
  fromPos: (p) => Math.round(clamp(p, 0, 1) * 127),
  format: (v) => noteName(Math.round(clamp(v, 0, 127))),
  speak: (v) => noteName(Math.round(clamp(v, 0, 127))),
  step: (v, dir, big) => clamp(Math.round(v) + dir * (big ? 12 : 1), 0, 127),
  parse: parseNote,
};
