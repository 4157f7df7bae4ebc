// The instrument-wide settings: their hook, their controls, and host gestures.
export { PlayerControls } from './PlayerControls';
export type { GestureSender } from './useGestures';
export { useGestures } from './useGestures';
export type { PlayerControls as PlayerSettings } from './usePlayer';
export { usePlayer } from './usePlayer';
