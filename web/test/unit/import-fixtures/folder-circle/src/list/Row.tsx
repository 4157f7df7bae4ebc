import { Gain } from '../player';
export const Row = () => Gain();
