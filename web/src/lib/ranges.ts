/** The settings' ranges and defaults: the same file the plug-in's build checks its own against. */
import ranges from '../../../source/base/setting-ranges.json';

export const RANGES: Readonly<typeof ranges> = ranges;
