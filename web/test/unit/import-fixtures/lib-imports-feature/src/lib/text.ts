import { Row } from '../list';
export const shout = (text: string) => text + Row();
