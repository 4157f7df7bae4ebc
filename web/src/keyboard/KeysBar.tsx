import { MAX_OCTAVE, MIN_OCTAVE, noteName } from '../lib/notes';
import type { ComputerKeyboard } from './useComputerKeyboard';

/** Above the keys: what the computer keys play, and the octave buttons. */
export function KeysBar({ keys }: { keys: ComputerKeyboard }) {
  const { octave } = keys;
  return (
    <div class="keys-bar">
      <span>Keys A–' play {noteName(Math.max(0, (octave + 1) * 12))} up; Z/X change octave</span>
      <span class="spacer" />
      <button type="button" aria-label="Octave down" disabled={octave <= MIN_OCTAVE} onClick={keys.octaveDown}>−</button>
      <span class="octave" aria-live="polite">Octave {octave}</span>
      <button type="button" aria-label="Octave up" disabled={octave >= MAX_OCTAVE} onClick={keys.octaveUp}>+</button>
    </div>
  );
}
