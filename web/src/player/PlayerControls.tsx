import type { ChoiceOption } from '../controls';
import { Choice, GAIN, Slider, VELOCITY } from '../controls';
import type { PlayMode, Quality, SliceVoices } from '../lib/codec';
import type { GestureSender } from './useGestures';
import type { PlayerControls as Player } from './usePlayer';

const PLAY_MODES: ReadonlyArray<ChoiceOption<PlayMode>> = [
  { value: 'gate', label: 'Gate', title: 'Releasing the key ends the note' },
  { value: 'to-end', label: 'To end', title: 'A note plays on to the end of its sample or slice' },
];
const SLICE_VOICES: ReadonlyArray<ChoiceOption<SliceVoices>> = [
  { value: 'poly', label: 'Poly', title: 'Slices sound together' },
  { value: 'mono', label: 'Mono', title: 'A new slice releases the one sounding' },
];
const QUALITIES: ReadonlyArray<ChoiceOption<Quality>> = [
  { value: 'standard', label: 'Standard', title: 'Linear interpolation, lightest on the processor' },
  { value: 'high', label: 'High', title: 'Band-limited interpolation: cleaner when transposed up' },
];

interface PlayerControlsProps {
  player: Player;
  gesture: GestureSender;
}

/** The instrument-wide settings: they apply with or without a sample loaded. */
export function PlayerControls({ player, gesture }: PlayerControlsProps) {
  const disabled = !player.available;
  return (
    <div class="controls" role="group" aria-label="Player">
      <Slider def={GAIN} value={player.gain} disabled={disabled} onSend={player.setGain} onGesture={gesture('gain')} />
      <Slider def={VELOCITY} value={player.velocity} disabled={disabled} onSend={player.setVelocity} onGesture={gesture('velocity')} />
      <Choice label="Play mode" options={PLAY_MODES} value={player.playMode} disabled={disabled} onChange={player.setPlayMode} />
      <Choice label="Slices" hint="loops" options={SLICE_VOICES} value={player.sliceVoices} disabled={disabled} onChange={player.setSliceVoices} />
      <Choice label="Quality" options={QUALITIES} value={player.quality} disabled={disabled} onChange={player.setQuality} />
    </div>
  );
}
