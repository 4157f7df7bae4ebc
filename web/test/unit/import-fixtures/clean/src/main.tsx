import { App } from './app';
export const page = App;
