import messages from '../../../source/bridge/page-messages.json';
import { isRecord, num } from './json';
import { isMarkerList, isNoteNumber, MAX_SLICES } from './markers';
import { RANGES } from './ranges';

/** Sample ids are uint64 on the wire; kept as decimal strings so none lose precision. */
export type SampleId = string;

export interface LoopConfig {
  bpm: number;
  sliceBeats: number;
}

/** The settings the page sends with `config` to load a one-shot or replace them. */
export interface SampleSettings {
  sampleId: SampleId;
  audioId: string;
  attack: number;
  release: number;
  detune: number;
  stretch: number;
  reversed: boolean;
  loop?: LoopConfig;
}

export type SliceMode = 'beats' | 'transients' | 'manual';
export const SLICE_MODES: readonly SliceMode[] = ['beats', 'transients', 'manual'];

/** Seconds in the source audio, as the file is. */
export interface Trim {
  start: number;
  end: number;
}

/**
 * The sample as the plug-in reports it. The slicing members are absent from an older
 * plug-in's state; times are seconds in the source audio, before stretch or reverse.
 */
export interface SampleConfig extends SampleSettings {
  sliceMode?: SliceMode;
  /** Percent. */
  sensitivity?: number;
  markers?: number[];
  trim?: Trim;
  rootNote?: number;
  /** The start of every slice as the plug-in now cuts them, in time order. */
  slices?: number[];
  /** Of the source audio, once known. */
  duration?: number;
}

export type PlayMode = 'gate' | 'to-end';
export type SliceVoices = 'poly' | 'mono';
export type Quality = 'standard' | 'high';

/** Instrument-wide playback settings, each a host parameter of the plug-in. */
export interface PlayerState {
  /** dB; -60 is silent. */
  gain: number;
  /** Percent of the level that follows note velocity. */
  velocity: number;
  playMode: PlayMode;
  sliceVoices: SliceVoices;
  quality: Quality;
}

export const GAIN_MIN = RANGES.gainMinDb;
export const GAIN_MAX = RANGES.gainMaxDb;

export const DEFAULT_PLAYER: PlayerState = { gain: 0, velocity: 100, playMode: 'gate', sliceVoices: 'poly', quality: 'standard' };

export interface PageState {
  loading: boolean;
  config?: SampleConfig;
  /** Absent from a plug-in without host parameters. */
  player?: PlayerState;
}

export interface NoteReport {
  on: boolean;
  channel: number;
  note: number;
  velocity: number;
  bpm?: number;
}

export type PreviewState = 'loading' | 'playing' | 'ended' | 'failed';

/** What the plug-in says of an audition; `reason` only with `failed`. */
export interface PreviewReport {
  audioId: string;
  state: PreviewState;
  reason?: string;
}

/** What a save of the loop's slices writes: one MIDI file, or the loop and its slices as WAV files. */
export type SaveKind = 'midi' | 'audio';

/** How a save went: the folder and the files written into it, or why nothing was. */
export type SaveReport =
  | { kind: SaveKind; saved: true; folder: string; files: string[] }
  | { kind: SaveKind; saved: false; reason: string };

export interface Onset {
  time: number;
  /** 0..1 */
  strength: number;
}

/** The onsets the plug-in found in one audio, in time order. */
export interface OnsetReport {
  audioId: string;
  onsets: Onset[];
}

export type Incoming =
  | { type: 'config'; payload: PageState }
  | { type: 'note'; payload: NoteReport }
  | { type: 'preview'; payload: PreviewReport }
  | { type: 'save'; payload: SaveReport }
  | { type: 'save-folder'; payload: { folder: string } }
  | { type: 'onsets'; payload: OnsetReport };

/** IDs of the plug-in's host parameters a slider drag can hold as one gesture. */
export type GestureId = 'attack' | 'release' | 'detune' | 'stretch' | 'slice_length' | 'gain' | 'velocity' | 'slice_mode' | 'sensitivity';

export type Outgoing =
  | { type: 'ping'; payload?: null }
  /** `rootNote` is the service's, present only when it knows one. */
  | { type: 'load'; payload: { sample: { id: SampleId; audioId: string; bpm: number }; audioInfo: { audio: { bpm: number } }; rootNote?: number } }
  | { type: 'config'; payload: SampleSettings }
  | { type: 'bpm' | 'slice' | 'attack' | 'release' | 'detune' | 'stretch'; payload: number }
  | { type: 'reverse'; payload: boolean }
  | { type: 'gain' | 'velocity'; payload: number }
  | { type: 'play-mode'; payload: PlayMode }
  | { type: 'slice-voices'; payload: SliceVoices }
  | { type: 'quality'; payload: Quality }
  | { type: 'gesture'; payload: { id: GestureId; active: boolean } }
  | { type: 'tokens'; payload: { accessToken: string; refreshToken: string } }
  | { type: 'note-on' | 'note-off'; payload: number }
  | { type: 'link'; payload: string }
  /** `bpm` is the sample's own tempo, present only for a loop; `gainDb` the level match, only for a sample of known loudness. */
  | { type: 'preview'; payload: { audioId: string; bpm?: number; gainDb?: number } }
  | { type: 'preview-stop'; payload: null }
  /** `name` is the sample's name; the plug-in makes a file name of it. */
  | { type: 'save-midi' | 'save-audio'; payload: { name: string } }
  | { type: 'choose-folder' | 'save-folder'; payload: null }
  | { type: 'slice_mode'; payload: SliceMode }
  | { type: 'sensitivity'; payload: number }
  /** Always the whole list. */
  | { type: 'markers'; payload: number[] }
  | { type: 'trim'; payload: Trim }
  | { type: 'root_note'; payload: number };

export type SettingName = 'attack' | 'release' | 'detune' | 'stretch' | 'bpm' | 'slice';

export type PayloadKind = 'none' | 'number' | 'boolean' | 'string' | 'object' | 'array';

/** A message as `source/bridge/page-messages.json` lists it; `?` marks a field that may be absent. */
export interface MessageShape {
  type: string;
  direction: 'to-plugin' | 'to-page';
  payload: PayloadKind;
  fields?: string[];
}

/** Every message of the protocol: the same file the plug-in's message table is checked against. */
export const PROTOCOL: readonly MessageShape[] = messages as MessageShape[];

/** The payload of every message the page sends; the compiler insists on each member of `Outgoing`. */
export const SENT: { readonly [T in Outgoing['type']]: PayloadKind } = {
  ping: 'none',
  load: 'object',
  config: 'object',
  bpm: 'number',
  slice: 'number',
  attack: 'number',
  release: 'number',
  detune: 'number',
  stretch: 'number',
  reverse: 'boolean',
  gain: 'number',
  velocity: 'number',
  'play-mode': 'string',
  'slice-voices': 'string',
  quality: 'string',
  gesture: 'object',
  tokens: 'object',
  'note-on': 'number',
  'note-off': 'number',
  link: 'string',
  preview: 'object',
  'preview-stop': 'none',
  'save-midi': 'object',
  'save-audio': 'object',
  'choose-folder': 'none',
  'save-folder': 'none',
  slice_mode: 'string',
  sensitivity: 'number',
  markers: 'array',
  trim: 'object',
  root_note: 'number',
};

const ID_MARK = '\u0001id:';
const ID_KEYS = new Set(['sampleId', 'id']);

/** Serialises a message; ids go out as bare JSON numbers at full 64-bit precision. */
export function encode(message: Outgoing): string {
  const text = JSON.stringify(message, (key, value: unknown) =>
    ID_KEYS.has(key) && typeof value === 'string' && /^\d{1,20}$/.test(value) ? ID_MARK + value : value,
  );
  return text.replace(/"\\u0001id:(\d{1,20})"/g, '$1');
}

/** Quotes integer ids before parsing so ones above 2^53 survive. */
export function parseWithIds(text: string): unknown {
  return JSON.parse(text.replace(/([{,]\s*"(?:sampleId|id)"\s*:\s*)(\d+)(?=\s*[,}])/g, '$1"$2"'));
}

function toId(value: unknown): SampleId | null {
  if (typeof value === 'string' && /^\d{1,20}$/.test(value)) return value.replace(/^0+(?=\d)/, '');
  if (typeof value === 'number' && Number.isSafeInteger(value) && value >= 0) return String(value);
  return null;
}

export function readConfig(value: unknown): SampleConfig | null {
  if (!isRecord(value)) return null;
  const sampleId = toId(value.sampleId);
  const attack = num(value.attack);
  const release = num(value.release);
  const detune = num(value.detune);
  const stretch = num(value.stretch);
  if (sampleId === null || typeof value.audioId !== 'string' || attack === null || release === null
    || detune === null || stretch === null || typeof value.reversed !== 'boolean') return null;
  const config: SampleConfig = { sampleId, audioId: value.audioId, attack, release, detune, stretch, reversed: value.reversed };
  if (isRecord(value.loop)) {
    const bpm = num(value.loop.bpm);
    const sliceBeats = num(value.loop.sliceBeats);
    if (bpm !== null && sliceBeats !== null) config.loop = { bpm, sliceBeats };
  }
  return readSlicing(value, config) ? config : null;
}

/** A time in the source audio: within [0, duration] once the duration is known. */
function sourceTime(value: unknown, duration: number | undefined): number | null {
  const n = num(value);
  return n !== null && n >= 0 && (duration === undefined || n <= duration) ? n : null;
}

/**
 * Adds the slicing members to `config`; false when one that is present is malformed, as
 * the plug-in would refuse it from the page, so that the whole state is refused.
 */
function readSlicing(value: Record<string, unknown>, config: SampleConfig): boolean {
  const has = (key: string) => value[key] !== undefined;
  if (has('duration')) {
    const duration = num(value.duration);
    if (duration === null || duration <= 0) return false;
    config.duration = duration;
  }
  const { duration } = config;
  if (has('sliceMode')) {
    const mode = oneOf(value.sliceMode, SLICE_MODES);
    if (mode === null) return false;
    config.sliceMode = mode;
  }
  if (has('sensitivity')) {
    const sensitivity = inRange(value.sensitivity, 0, 100);
    if (sensitivity === null) return false;
    config.sensitivity = sensitivity;
  }
  if (has('markers')) {
    if (!isMarkerList(value.markers, duration ?? null)) return false;
    config.markers = [...value.markers];
  }
  if (has('trim')) {
    const trim = value.trim;
    if (!isRecord(trim)) return false;
    const start = sourceTime(trim.start, duration);
    const end = sourceTime(trim.end, duration);
    if (start === null || end === null || end <= start) return false;
    config.trim = { start, end };
  }
  if (has('rootNote')) {
    if (!isNoteNumber(value.rootNote)) return false;
    config.rootNote = value.rootNote;
  }
  if (has('slices')) {
    const { slices } = value;
    if (!Array.isArray(slices) || slices.length > MAX_SLICES) return false;
    const starts = slices.map((s) => sourceTime(s, duration));
    if (starts.some((s) => s === null)) return false;
    config.slices = starts as number[];
  }
  return true;
}

function oneOf<T extends string>(value: unknown, choices: readonly T[]): T | null {
  return typeof value === 'string' && (choices as readonly string[]).includes(value) ? (value as T) : null;
}

function inRange(value: unknown, lo: number, hi: number): number | null {
  const n = num(value);
  return n !== null && n >= lo && n <= hi ? n : null;
}

/** Null unless every field is present and in range. */
export function readPlayer(value: unknown): PlayerState | null {
  if (!isRecord(value)) return null;
  const gain = inRange(value.gain, GAIN_MIN, GAIN_MAX);
  const velocity = inRange(value.velocity, 0, 100);
  const playMode = oneOf(value.playMode, ['gate', 'to-end'] as const);
  const sliceVoices = oneOf(value.sliceVoices, ['poly', 'mono'] as const);
  const quality = oneOf(value.quality, ['standard', 'high'] as const);
  if (gain === null || velocity === null || playMode === null || sliceVoices === null || quality === null) return null;
  return { gain, velocity, playMode, sliceVoices, quality };
}

export function readState(value: unknown): PageState | null {
  if (!isRecord(value) || typeof value.loading !== 'boolean') return null;
  const state: PageState = { loading: value.loading };
  if (value.config !== undefined) {
    const config = readConfig(value.config);
    if (config === null) return null;
    state.config = config;
  }
  // A malformed player leaves the sample usable; the page then shows those
  // controls disabled, as for a plug-in that has none.
  if (value.player !== undefined) {
    const player = readPlayer(value.player);
    if (player !== null) state.player = player;
  }
  return state;
}

export function decodeState(text: string): PageState | null {
  return readState(parseWithIds(text));
}

function readNote(on: boolean, value: unknown): NoteReport | null {
  if (!isRecord(value)) return null;
  const channel = num(value.channel);
  const note = num(value.note);
  if (channel === null || note === null || !Number.isInteger(note) || note < 0 || note > 127) return null;
  const report: NoteReport = { on, channel, note, velocity: num(value.velocity) ?? 0 };
  const bpm = num(value.bpm);
  if (bpm !== null) report.bpm = bpm;
  return report;
}

/** Longest reason shown; the rest of a longer one is cut. */
export const PREVIEW_REASON_MAX = 300;
const AUDIO_ID_MAX = 256;

export function readPreview(value: unknown): PreviewReport | null {
  if (!isRecord(value)) return null;
  const { audioId } = value;
  const state = oneOf(value.state, ['loading', 'playing', 'ended', 'failed'] as const);
  if (typeof audioId !== 'string' || audioId === '' || audioId.length > AUDIO_ID_MAX || state === null) return null;
  const report: PreviewReport = { audioId, state };
  if (state === 'failed' && value.reason !== undefined && value.reason !== null) {
    if (typeof value.reason !== 'string') return null;
    // Control characters would only garble the line it is shown in.
    const reason = value.reason.replace(/[\u0000-\u001f\u007f]+/g, ' ').trim().slice(0, PREVIEW_REASON_MAX);
    if (reason !== '') report.reason = reason;
  }
  return report;
}

/** Longest folder, file name or reason shown; anything longer is cut. */
export const SAVE_TEXT_MAX = 1000;
const SAVE_FILES_MAX = 200;

/** Text for one line: no control characters, cut to its longest. */
function oneLine(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const text = value.replace(/[\u0000-\u001f\u007f]+/g, ' ').trim().slice(0, SAVE_TEXT_MAX);
  return text === '' ? null : text;
}

export function readSaved(value: unknown): SaveReport | null {
  if (!isRecord(value)) return null;
  const kind = oneOf(value.kind, ['midi', 'audio'] as const);
  const folder = oneLine(value.folder);
  if (kind === null || folder === null || !Array.isArray(value.files) || value.files.length > SAVE_FILES_MAX) return null;
  const files = value.files.map(oneLine);
  if (files.some((file) => file === null)) return null;
  return { kind, saved: true, folder, files: files as string[] };
}

export function readSaveFailed(value: unknown): SaveReport | null {
  if (!isRecord(value)) return null;
  const kind = oneOf(value.kind, ['midi', 'audio'] as const);
  const reason = oneLine(value.reason);
  return kind === null || reason === null ? null : { kind, saved: false, reason };
}

/** More than any real audio has; a longer list is refused rather than held. */
export const ONSETS_MAX = 20_000;

export function readOnsets(value: unknown): OnsetReport | null {
  if (!isRecord(value) || !Array.isArray(value.onsets) || value.onsets.length > ONSETS_MAX) return null;
  const { audioId } = value;
  if (typeof audioId !== 'string' || audioId === '' || audioId.length > AUDIO_ID_MAX) return null;
  const onsets: Onset[] = [];
  for (const item of value.onsets as unknown[]) {
    if (!isRecord(item)) return null;
    const time = num(item.time);
    const strength = inRange(item.strength, 0, 1);
    const previous = onsets[onsets.length - 1];
    if (time === null || time < 0 || strength === null || (previous !== undefined && time <= previous.time)) return null;
    onsets.push({ time, strength });
  }
  return { audioId, onsets };
}

type Reader = (payload: unknown) => Incoming | null;

/** How the page reads each message the plug-in sends, by its type. */
export const RECEIVED: ReadonlyMap<string, Reader> = new Map<string, Reader>([
  ['config', (payload: unknown) => {
    const state = readState(payload);
    return state && { type: 'config', payload: state };
  }],
  ['note_on', (payload: unknown) => {
    const report = readNote(true, payload);
    return report && { type: 'note', payload: report };
  }],
  ['note_off', (payload: unknown) => {
    const report = readNote(false, payload);
    return report && { type: 'note', payload: report };
  }],
  ['preview', (payload: unknown) => {
    const report = readPreview(payload);
    return report && { type: 'preview', payload: report };
  }],
  ['saved', (payload: unknown) => {
    const report = readSaved(payload);
    return report && { type: 'save', payload: report };
  }],
  ['save-failed', (payload: unknown) => {
    const report = readSaveFailed(payload);
    return report && { type: 'save', payload: report };
  }],
  ['save-folder', (payload: unknown) => {
    const folder = isRecord(payload) ? oneLine(payload.folder) : null;
    return folder === null ? null : { type: 'save-folder', payload: { folder } };
  }],
  ['onsets', (payload: unknown) => {
    const report = readOnsets(payload);
    return report && { type: 'onsets', payload: report };
  }],
]);

const FROM_PLUGIN = new Set(PROTOCOL.filter((message) => message.direction === 'to-page').map((message) => message.type));

/** Returns null for anything malformed or unknown: the page ignores it rather than fail. */
export function decode(text: string): Incoming | null {
  let message: unknown;
  try {
    message = parseWithIds(text);
  } catch {
    return null;
  }
  if (!isRecord(message) || typeof message.type !== 'string' || !FROM_PLUGIN.has(message.type)) return null;
  return RECEIVED.get(message.type)?.(message.payload) ?? null;
}

/** Values come back as single-precision floats; compare them as the plug-in stores them. */
export function sameSetting(a: number, b: number): boolean {
  return Math.fround(a) === Math.fround(b);
}
