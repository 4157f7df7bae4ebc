import type { Name } from './names';
import { shout } from '../lib/text';
export const Row = (): Name => shout('row');
