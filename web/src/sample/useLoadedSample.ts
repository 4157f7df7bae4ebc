import { useCallback, useEffect, useMemo, useState } from 'preact/hooks';
import type { CatalogueCache } from '../catalogue';
import type { LoopConfig, Outgoing, SampleConfig, SettingName, PageState } from '../lib/codec';
import type { SlicePlan } from '../lib/slices';
import { planSlices, sliceForNote } from '../lib/slices';
import type { Api, Peaks, SampleInfo } from '../service';
import type { SessionState } from '../session';

const STILL_TRYING_MS = 20_000;
const DEFAULT_RATE = 44_100;
/** The service keeps this many points; the main view asks for all of them. */
const VIEW_POINTS = 1024;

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
export function useLoadedSample(api: Api, cache: CatalogueCache, state: PageState, session: SessionState,
  send: (message: Outgoing) => boolean): LoadedSample {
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
  const duration = info && info.durationSeconds > 0 ? info.durationSeconds : null;
  const loop = config?.loop;
  const plan = useMemo(() => {
    if (!loop || duration === null) return null;
    const rate = info?.sampleRate ?? DEFAULT_RATE;
    return planSlices(Math.round(duration * rate), rate, loop.bpm, loop.sliceBeats);
  }, [loop?.bpm, loop?.sliceBeats, duration, info?.sampleRate]);
  const sliceLabels = useMemo(() => {
    if (!plan) return null;
    return Array.from({ length: 128 }, (_, note) => {
      const slice = sliceForNote(note, plan);
      return slice === null ? null : slice + 1;
    });
  }, [plan]);

  const load = useCallback((sample: SampleInfo) => {
    if (sample.kind === 'loop') {
      const bpm = sample.bpm ?? 120;
      send({ type: 'load', payload: { sample: { id: sample.id, audioId: sample.audioId, bpm }, audioInfo: { audio: { bpm } } } });
    } else {
      send({ type: 'config', payload: { sampleId: sample.id, audioId: sample.audioId, attack: 0, release: 0.01, detune: 0, stretch: 1, reversed: false } });
    }
  }, [send]);
  const setting = (type: SettingName) => (value: number) => send({ type, payload: value });
  const setReversed = (value: boolean) => send({ type: 'reverse', payload: value });

  return {
    config,
    loop,
    loading: state.loading,
    loadingLong,
    info,
    peaks: view?.id === sampleId ? view.peaks : null,
    durationSeconds: duration,
    plan,
    sliceLabels,
    load,
    setting,
    setReversed,
  };
}
