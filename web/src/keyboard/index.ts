// The keys: the on-screen piano, the computer keys that play it, the octave bar.
export { Keyboard } from './Keyboard';
export { KeysBar } from './KeysBar';
export type { ComputerKeyboard } from './useComputerKeyboard';
export { useComputerKeyboard } from './useComputerKeyboard';
