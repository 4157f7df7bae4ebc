// Auditions: the hook that owns them and the tracker of the one asked for last.
export type { PreviewShown, PreviewTarget } from './PreviewTracker';
export { PreviewTracker } from './PreviewTracker';
export type { PreviewControls } from './usePreview';
export { usePreview } from './usePreview';
