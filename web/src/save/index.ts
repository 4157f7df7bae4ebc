// The loop's slices saved as MIDI or audio: the hook that owns the saves, the tracker of
// the one asked for last, and their controls.
export { SaveControls } from './SaveControls';
export type { SaveShown, SaveView } from './SaveTracker';
export { saveMessage, SaveTracker } from './SaveTracker';
export type { SaveActions } from './useSaves';
export { useSaves } from './useSaves';
