export { Gain } from './Gain';
