import { App } from '../app';
export const Row = () => App();
