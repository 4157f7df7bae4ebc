import { ATTACK, DETUNE, RELEASE, ROOT, SLICE, Slider, STRETCH, TEMPO, Toggle } from '../controls';
import type { GestureSender } from '../player';
import { SliceModeControls } from './SliceModeControls';
import type { LoadedSample } from './useLoadedSample';

/** The loaded sample's own settings; disabled while none is loaded. */
export function SoundControls({ sample, gesture }: { sample: LoadedSample; gesture: GestureSender }) {
  const { config, loop, setting, slicing } = sample;
  // Slice length cuts only in Beats; a plug-in without modes always cuts by it.
  const byBeats = slicing === null || slicing.mode === 'beats';
  return (
    <div class="controls" role="group" aria-label="Sound">
      <Slider def={ATTACK} value={config?.attack ?? 0} disabled={!config} onSend={setting('attack')} onGesture={gesture('attack')} />
      <Slider def={RELEASE} value={config?.release ?? 0.01} disabled={!config} onSend={setting('release')} onGesture={gesture('release')} />
      <Slider def={DETUNE} value={config?.detune ?? 0} disabled={!config} onSend={setting('detune')} onGesture={gesture('detune')} />
      <Slider def={STRETCH} value={config?.stretch ?? 1} disabled={!config} onSend={setting('stretch')} onGesture={gesture('stretch')} />
      {/* Tempo is no host parameter, so its drags are no gesture. */}
      {loop && <Slider def={TEMPO} value={loop.bpm} onSend={setting('bpm')} />}
      {loop && slicing && <SliceModeControls slicing={slicing} gesture={gesture} />}
      {loop && byBeats && <Slider def={SLICE} value={loop.sliceBeats} onSend={setting('slice')} onGesture={gesture('slice_length')} />}
      {/* Root note is no host parameter either. */}
      {config && !loop && slicing && <Slider def={ROOT} value={slicing.rootNote} onSend={slicing.setRootNote} />}
      <Toggle label="Reverse" value={config?.reversed ?? false} disabled={!config} onSend={sample.setReversed} />
    </div>
  );
}
