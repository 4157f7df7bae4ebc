import type { ChoiceOption } from '../controls';
import { Choice, SENSITIVITY, Slider } from '../controls';
import type { SliceMode } from '../lib/codec';
import type { GestureSender } from '../player';
import type { Slicing } from './useLoadedSample';

export const SLICE_MODE_OPTIONS: ReadonlyArray<ChoiceOption<SliceMode>> = [
  { value: 'beats', label: 'Beats', title: 'Equal slices of Slice length' },
  { value: 'transients', label: 'Transients', title: 'A slice at each hit the sensitivity keeps' },
  { value: 'manual', label: 'Manual', title: 'A slice at each marker you place on the waveform' },
];

/** How a loop is cut; both are host parameters, so the sensitivity's drags are gestures. */
export function SliceModeControls({ slicing, gesture }: { slicing: Slicing; gesture: GestureSender }) {
  return (
    <>
      <Choice label="Slice mode" options={SLICE_MODE_OPTIONS} value={slicing.mode} onChange={slicing.setMode} />
      {slicing.mode === 'transients' && (
        <Slider def={SENSITIVITY} value={slicing.sensitivity} onSend={slicing.setSensitivity} onGesture={gesture('sensitivity')} />
      )}
    </>
  );
}
