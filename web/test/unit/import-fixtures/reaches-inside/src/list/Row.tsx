import { Gain } from '../player/Gain';
export const Row = () => Gain();
