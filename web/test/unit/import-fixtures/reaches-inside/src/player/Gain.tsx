export const Gain = () => 'gain';
