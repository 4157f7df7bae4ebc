import type { Def } from './Slider';
export const GAIN: Def = { min: 0 };
export const clamp = (v: number) => Math.max(GAIN.min, v);
