// The online service's HTTP API: one client with the page's own session, and the
// shapes its answers are read into.
export { Api, ApiError } from './Api';
export { readPeaks, readSample } from './answers';
export type { TokenStore } from './tokenStore';
export { browserStore } from './tokenStore';
export type { BpmSource, Peaks, SampleInfo, SampleKind, SampleQuery, TokenPair } from './types';
