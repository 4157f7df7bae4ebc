// What is loaded in the plug-in: the hook that owns it, its view and its settings.
export { SampleView } from './SampleView';
export { SliceModeControls } from './SliceModeControls';
export { SoundControls } from './SoundControls';
export type { LoadedSample, Slicing } from './useLoadedSample';
export { useLoadedSample } from './useLoadedSample';
