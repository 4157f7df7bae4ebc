import { useCallback, useEffect, useMemo, useState } from 'preact/hooks';
import type { Outgoing } from '../lib/codec';
import type { PreviewShown } from './PreviewTracker';
import { readAutoPreview, writeAutoPreview } from './autoPreviewSetting';
import type { Previewable } from './PreviewTracker';
import { previewTarget, PreviewTracker } from './PreviewTracker';

export interface PreviewControls {
  /** The state of the row last previewed, or null when it rests. */
  shown: PreviewShown | null;
  auto: boolean;
  setAuto(on: boolean): void;
  /** A play button or Space: starts the sample's preview, or stops it while it sounds. */
  toggle(sample: Previewable): void;
  /** The selection moved by key: previews there after a short quiet time when Auto-preview is on. */
  moved(sample: Previewable): void;
  /** True when a loading or playing preview was stopped. */
  stop(): boolean;
  tracker: PreviewTracker;
}

const TEXT_INPUTS = new Set(['text', 'search', 'number', 'email', 'password', 'url', 'tel']);

/** Where Escape already means something (cancel typing, close a menu). */
function ownsEscape(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  if (el.tagName === 'INPUT') return TEXT_INPUTS.has((el as HTMLInputElement).type);
  return el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable;
}

/** Owns the audition: what it shows, Auto-preview and its stored choice, Escape. */
export function usePreview(send: (message: Outgoing) => boolean): PreviewControls {
  const [shown, setShown] = useState<PreviewShown | null>(null);
  const [auto, setAutoState] = useState(() => readAutoPreview());
  const tracker = useMemo(() => new PreviewTracker(send, setShown), [send]);

  useEffect(() => () => tracker.cancelPending(), [tracker]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || ownsEscape(e.target)) return;
      if (tracker.stop()) e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [tracker]);

  const setAuto = useCallback((on: boolean) => {
    if (!on) tracker.cancelPending();
    writeAutoPreview(on);
    setAutoState(on);
  }, [tracker]);

  const toggle = useCallback((sample: Previewable) => {
    tracker.toggle(previewTarget(sample));
  }, [tracker]);

  const moved = useCallback((sample: Previewable) => {
    if (auto) tracker.later(previewTarget(sample));
  }, [tracker, auto]);

  const stop = useCallback(() => tracker.stop(), [tracker]);

  return { shown, auto, setAuto, toggle, moved, stop, tracker };
}
