// The signed-in user's catalogue: the list with its filters, paging and keys, and the
// cache of what the page has learnt of it; "More like this", which lists the sounds like one sample.
export { Catalogue } from './Catalogue';
export type { ViewPeaks } from './CatalogueCache';
export { CatalogueCache } from './CatalogueCache';
export type { SimilarControls } from './useSimilarView';
export { useSimilarView } from './useSimilarView';
