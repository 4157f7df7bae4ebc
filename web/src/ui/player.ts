import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { GestureId, Outgoing, PlayerState, PlayMode, Quality, SliceVoices } from '../lib/codec';
import { DEFAULT_PLAYER } from '../lib/codec';

const HOLD_MS = 1500;

/**
 * Shows the user's choice until the plug-in's state agrees, so a click does not flick
 * back while the message is in flight; gives up after a while if no echo comes.
 */
export function useHeld<T>(value: T): [T, (next: T) => void] {
  const [local, setLocal] = useState<{ value: T } | null>(null);
  useEffect(() => {
    if (local !== null && local.value === value) setLocal(null);
  }, [value, local]);
  useEffect(() => {
    if (local === null) return undefined;
    const timer = setTimeout(() => setLocal(null), HOLD_MS);
    return () => clearTimeout(timer);
  }, [local]);
  const hold = useCallback((next: T) => setLocal({ value: next }), []);
  return [local !== null ? local.value : value, hold];
}

export type GestureSender = (id: GestureId) => (active: boolean) => void;

/**
 * Opens and closes host gestures for slider drags. Only a plug-in that reports its
 * player settings knows gestures, so an older one is never sent any; an end goes out
 * only for a start that did, so the plug-in never sees an unmatched end from us.
 */
export function useGestures(send: (message: Outgoing) => boolean, supported: boolean): GestureSender {
  const open = useRef(new Set<GestureId>());
  const supportedRef = useRef(supported);
  supportedRef.current = supported;
  const senders = useMemo(() => new Map<GestureId, (active: boolean) => void>(), []);
  return useCallback((id: GestureId) => {
    let sender = senders.get(id);
    if (sender === undefined) {
      sender = (active: boolean) => {
        if (active) {
          if (supportedRef.current && !open.current.has(id) && send({ type: 'gesture', payload: { id, active: true } })) open.current.add(id);
        } else if (open.current.delete(id)) {
          send({ type: 'gesture', payload: { id, active: false } });
        }
      };
      senders.set(id, sender);
    }
    return sender;
  }, [send, senders]);
}

export interface PlayerControls {
  /** False for a plug-in without host parameters: the controls are shown disabled. */
  available: boolean;
  gain: number;
  velocity: number;
  playMode: PlayMode;
  sliceVoices: SliceVoices;
  quality: Quality;
  setGain(value: number): void;
  setVelocity(value: number): void;
  setPlayMode(value: PlayMode): void;
  setSliceVoices(value: SliceVoices): void;
  setQuality(value: Quality): void;
}

/** The player settings as shown, and the messages that change them. */
export function usePlayer(player: PlayerState | undefined, send: (message: Outgoing) => boolean): PlayerControls {
  const shown = player ?? DEFAULT_PLAYER;
  const [playMode, holdPlayMode] = useHeld(shown.playMode);
  const [sliceVoices, holdSliceVoices] = useHeld(shown.sliceVoices);
  const [quality, holdQuality] = useHeld(shown.quality);
  return {
    available: player !== undefined,
    gain: shown.gain,
    velocity: shown.velocity,
    playMode,
    sliceVoices,
    quality,
    setGain: (value) => send({ type: 'gain', payload: value }),
    setVelocity: (value) => send({ type: 'velocity', payload: value }),
    setPlayMode: (value) => {
      holdPlayMode(value);
      send({ type: 'play-mode', payload: value });
    },
    setSliceVoices: (value) => {
      holdSliceVoices(value);
      send({ type: 'slice-voices', payload: value });
    },
    setQuality: (value) => {
      holdQuality(value);
      send({ type: 'quality', payload: value });
    },
  };
}
