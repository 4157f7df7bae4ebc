const NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

/** MIDI note to name with octave; 60 is "C4". */
export function noteName(note: number): string {
  return `${NAMES[note % 12]}${Math.floor(note / 12) - 1}`;
}

const LETTERS: Readonly<Record<string, number>> = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };

/** "C4", "c#3", "Db3" or a bare note number to a note number; null for anything else or outside 0..127. */
export function parseNote(text: string): number | null {
  const t = text.trim();
  const named = /^([A-Ga-g])([#b]?)(-?\d{1,2})$/.exec(t);
  const note = named
    ? (Number(named[3]) + 1) * 12 + LETTERS[named[1]!.toUpperCase()]! + (named[2] === '#' ? 1 : named[2] === 'b' ? -1 : 0)
    : /^\d{1,3}$/.test(t) ? Number(t) : null;
  return note !== null && note >= 0 && note <= 127 ? note : null;
}

/** The 24 keys as the service names them: "C major", "C minor", "C# major" .. "B minor". */
export const KEY_NAMES: readonly string[] = NAMES.flatMap((tonic) => [`${tonic} major`, `${tonic} minor`]);

export function isKeyName(value: unknown): value is string {
  return typeof value === 'string' && KEY_NAMES.includes(value);
}

export function isBlackKey(note: number): boolean {
  return NAMES[note % 12]!.length > 1;
}

/** Computer keys by physical position (layout independent), as semitones above the octave's C. */
export const KEY_OFFSETS: Readonly<Record<string, number>> = {
  KeyA: 0, KeyW: 1, KeyS: 2, KeyE: 3, KeyD: 4, KeyF: 5, KeyT: 6, KeyG: 7, KeyY: 8, KeyH: 9,
  KeyU: 10, KeyJ: 11, KeyK: 12, KeyO: 13, KeyL: 14, KeyP: 15, Semicolon: 16, Quote: 17,
};

export const MIN_OCTAVE = -1;
export const MAX_OCTAVE = 9;

/** Note for a computer key at an octave (4 puts A on C4), or null outside 0..127. */
export function noteForKey(code: string, octave: number): number | null {
  const offset = KEY_OFFSETS[code];
  if (offset === undefined) return null;
  const note = (octave + 1) * 12 + offset;
  return note >= 0 && note <= 127 ? note : null;
}
