// The page as a whole: composes the features' hooks and lays out their parts.
export { App } from './App';
