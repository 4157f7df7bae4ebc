// A sample's outline drawn into a canvas: the rows' small ones and the loaded sample's.
export type { Marker } from './Waveform';
export { drawPeaks, Waveform } from './Waveform';
