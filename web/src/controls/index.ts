// The page's own controls (slider, switch, segmented choice), the value scales of the
// settings they show, and the hold of a value until the plug-in echoes it.
export type { ChoiceOption } from './Choice';
export { Choice } from './Choice';
export type { ControlDef } from './ControlDef';
export { ATTACK, DETUNE, GAIN, RELEASE, ROOT, SENSITIVITY, SLICE, SLICE_CHOICES, STRETCH, TEMPO, VELOCITY } from './scales';
export { Slider } from './Slider';
export { Toggle } from './Toggle';
export { useHeld } from './useHeld';
