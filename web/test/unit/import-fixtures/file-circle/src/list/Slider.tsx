import { clamp } from './scales';
export interface Def { min: number }
export const Slider = (v: number) => clamp(v);
