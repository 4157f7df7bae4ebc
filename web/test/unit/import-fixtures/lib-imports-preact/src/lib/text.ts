import { useState } from 'preact/hooks';
export const shout = useState;
