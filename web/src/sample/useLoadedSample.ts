import { useCallback, useEffect, useMemo, useState } from 'preact/hooks';
import type { CatalogueCache } from '../catalogue';
import { useHeld } from '../controls';
import type { LoopConfig, Onset, Outgoing, PageState, SampleConfig, SettingName, SliceMode, Trim } from '../lib/codec';
import type { OnsetsSeen } from '../lib/onsets';
import type { SlicePlan } from '../lib/slices';
import { planFromStarts, planSlices, sliceForNote } from '../lib/slices';
import type { Api, Peaks, SampleInfo } from '../service';
import type { SessionState } from '../session';

const STILL_TRYING_MS = 20_000;
const DEFAULT_RATE = 44_100;
/** The service keeps this many points; the main view asks for all of them. */
const VIEW_POINTS = 1024;

const NO_MARKERS: readonly number[] = [];
const NO_ONSETS: readonly Onset[] = [];
const DEFAULT_SENSITIVITY = 50;
const DEFAULT_ROOT = 60;

/**
 * The loaded sample's slicing, trim and root note as the plug-in reports them, and the
 * messages that change them; null for a plug-in whose state has none of them.
 */
export interface Slicing {
  mode: SliceMode;
  sensitivity: number;
  /** The plug-in's markers: the page shows these, never a list of its own. */
  markers: readonly number[];
  trim: Trim | null;
  rootNote: number;
  /** What the plug-in found in this audio, in time order. */
  onsets: readonly Onset[];
  /** Of the source audio: the plug-in's, else the catalogue's. */
  duration: number | null;
  /** Where equal slices of the loop's Slice length start, to place markers from. */
  beatStarts: readonly number[];
  setMode(mode: SliceMode): void;
  setSensitivity(value: number): void;
  setMarkers(markers: number[]): void;
  setTrim(trim: Trim): void;
  setRootNote(note: number): void;
}

/** A state from a plug-in that slices by mode and trims: it reports at least one of these. */
function knowsSlicing(config: SampleConfig): boolean {
  return config.sliceMode !== undefined || config.duration !== undefined || config.markers !== undefined
    || config.trim !== undefined || config.rootNote !== undefined || config.slices !== undefined;
}

export interface LoadedSample {
  config: SampleConfig | null;
  loop: LoopConfig | undefined;
  loading: boolean;
  /** Loading has taken long enough to say so. */
  loadingLong: boolean;
  /** Catalogue details, once known. */
  info: SampleInfo | null;
  peaks: Peaks | null;
  durationSeconds: number | null;
  plan: SlicePlan | null;
  /** The plan's starts are times in the source audio (the plug-in's `slices`), drawn mirrored when reversed. */
  planInSource: boolean;
  slicing: Slicing | null;
  /** Slice number (1-based) per note for a loop, else null. */
  sliceLabels: Array<number | null> | null;
  load(sample: SampleInfo): void;
  setting(type: SettingName): (value: number) => void;
  setReversed(value: boolean): void;
}

/**
 * Owns what is loaded in the plug-in: its settings as the plug-in reports them, its
 * details and outline from the catalogue, its slices, and the messages that load a
 * sample or change its settings.
 */
export function useLoadedSample(api: Api, cache: CatalogueCache, state: PageState, onsetsSeen: OnsetsSeen,
  session: SessionState, send: (message: Outgoing) => boolean): LoadedSample {
  const [loadingLong, setLoadingLong] = useState(false);
  const [, setCacheVersion] = useState(0);
  useEffect(() => cache.subscribe(() => setCacheVersion((v) => v + 1)), [cache]);

  const config = state.config ?? null;
  const sampleId = config?.sampleId ?? null;

  useEffect(() => {
    setLoadingLong(false);
    if (!state.loading) return undefined;
    const timer = setTimeout(() => setLoadingLong(true), STILL_TRYING_MS);
    return () => clearTimeout(timer);
  }, [state.loading, sampleId]);

  // Details and the outline of the loaded sample.
  useEffect(() => {
    if (sampleId === null || session !== 'in') return undefined;
    let live = true;
    const generation = cache.generation;
    if (cache.info(sampleId) === null) {
      void api.sample(sampleId).then((info) => {
        if (live && info) cache.remember([info], generation);
      }).catch(() => {});
    }
    if (cache.viewPeaks?.id !== sampleId) {
      void api.peaks(sampleId, VIEW_POINTS).then(
        (p) => live && cache.setViewPeaks(sampleId, p, generation),
        () => live && cache.setViewPeaks(sampleId, null, generation),
      );
    }
    return () => {
      live = false;
    };
  }, [sampleId, session]);

  const info = sampleId !== null ? cache.info(sampleId) : null;
  const view = cache.viewPeaks;
  const duration = config?.duration ?? (info && info.durationSeconds > 0 ? info.durationSeconds : null);
  const loop = config?.loop;
  const rate = info?.sampleRate ?? DEFAULT_RATE;
  const beatPlan = useMemo(() => {
    if (!loop || duration === null) return null;
    return planSlices(Math.round(duration * rate), rate, loop.bpm, loop.sliceBeats);
  }, [loop?.bpm, loop?.sliceBeats, duration, rate]);
  // The plug-in's own cut, when it reports one, whatever the mode.
  const reported = loop ? config?.slices : undefined;
  const plan = useMemo(() => (reported ? planFromStarts(reported, rate) : beatPlan), [reported, rate, beatPlan]);
  const sliceLabels = useMemo(() => {
    if (!plan) return null;
    return Array.from({ length: 128 }, (_, note) => {
      const slice = sliceForNote(note, plan);
      return slice === null ? null : slice + 1;
    });
  }, [plan]);

  const load = useCallback((sample: SampleInfo) => {
    if (sample.kind === 'loop') {
      // A loop's slices map to the keys from C4 whatever its root, so it goes without one.
      const bpm = sample.bpm ?? 120;
      send({ type: 'load', payload: { sample: { id: sample.id, audioId: sample.audioId, bpm }, audioInfo: { audio: { bpm } } } });
    } else {
      send({ type: 'config', payload: { sampleId: sample.id, audioId: sample.audioId, attack: 0, release: 0.01, detune: 0, stretch: 1, reversed: false } });
      // A one-shot loads by "config", which has no root note: the service's follows it.
      if (sample.rootNote !== undefined) send({ type: 'root_note', payload: sample.rootNote });
    }
  }, [send]);
  const setting = (type: SettingName) => (value: number) => send({ type, payload: value });
  const setReversed = (value: boolean) => send({ type: 'reverse', payload: value });

  const [mode, holdMode] = useHeld<SliceMode>(config?.sliceMode ?? 'beats');
  const onsets = (config && onsetsSeen.get(config.audioId)) ?? NO_ONSETS;
  const wholeTrim = useMemo(() => (duration !== null ? { start: 0, end: duration } : null), [duration]);
  const beatStarts = useMemo(() => beatPlan?.slices.map((slice) => slice.startSeconds) ?? [], [beatPlan]);
  const slicing: Slicing | null = config && knowsSlicing(config) ? {
    mode,
    sensitivity: config.sensitivity ?? DEFAULT_SENSITIVITY,
    markers: config.markers ?? NO_MARKERS,
    trim: config.trim ?? wholeTrim,
    rootNote: config.rootNote ?? DEFAULT_ROOT,
    onsets,
    duration,
    beatStarts,
    setMode: (value) => {
      holdMode(value);
      send({ type: 'slice_mode', payload: value });
    },
    setSensitivity: (value) => send({ type: 'sensitivity', payload: value }),
    setMarkers: (markers) => send({ type: 'markers', payload: markers }),
    setTrim: (trim) => send({ type: 'trim', payload: { start: trim.start, end: trim.end } }),
    setRootNote: (note) => send({ type: 'root_note', payload: note }),
  } : null;

  return {
    config,
    loop,
    loading: state.loading,
    loadingLong,
    info,
    peaks: view?.id === sampleId ? view.peaks : null,
    durationSeconds: duration,
    plan,
    planInSource: reported !== undefined,
    slicing,
    sliceLabels,
    load,
    setting,
    setReversed,
  };
}
