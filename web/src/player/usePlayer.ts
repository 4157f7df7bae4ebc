import { useHeld } from '../controls';
import type { Outgoing, PlayerState, PlayMode, Quality, SliceVoices } from '../lib/codec';
import { DEFAULT_PLAYER } from '../lib/codec';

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
