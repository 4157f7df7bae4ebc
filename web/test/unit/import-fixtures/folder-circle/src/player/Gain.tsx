import type { Row } from '../list';
export const Gain = (): ReturnType<typeof Row> => 'gain';
