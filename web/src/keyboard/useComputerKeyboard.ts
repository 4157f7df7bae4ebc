import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { KEY_OFFSETS, MAX_OCTAVE, MIN_OCTAVE, noteForKey } from '../lib/notes';

export interface ComputerKeyboard {
  octave: number;
  octaveDown(): void;
  octaveUp(): void;
}

function isTyping(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable;
}

const shift = (octave: number, by: number) => Math.min(MAX_OCTAVE, Math.max(MIN_OCTAVE, octave + by));

/** Computer keys play notes (by physical position); Z and X move the octave. */
export function useComputerKeyboard(play: (note: number, on: boolean) => void): ComputerKeyboard {
  const [octave, setOctave] = useState(4);
  // The listeners live as long as `play`; they read the octave of the latest render.
  const octaveRef = useRef(octave);
  octaveRef.current = octave;

  useEffect(() => {
    const held = new Map<string, number>();
    const onDown = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey || e.altKey || isTyping(e.target)) return;
      if (e.code === 'KeyZ' || e.code === 'KeyX') {
        if (!e.repeat) setOctave((o) => shift(o, e.code === 'KeyX' ? 1 : -1));
        e.preventDefault();
        return;
      }
      if (!(e.code in KEY_OFFSETS)) return;
      e.preventDefault();
      if (e.repeat || held.has(e.code)) return;
      const note = noteForKey(e.code, octaveRef.current);
      if (note === null) return;
      held.set(e.code, note);
      play(note, true);
    };
    const onUp = (e: KeyboardEvent) => {
      const note = held.get(e.code);
      if (note === undefined) return;
      held.delete(e.code);
      play(note, false);
    };
    // A key held while the window loses focus never reports its release.
    const releaseAll = () => {
      for (const note of held.values()) play(note, false);
      held.clear();
    };
    window.addEventListener('keydown', onDown);
    window.addEventListener('keyup', onUp);
    window.addEventListener('blur', releaseAll);
    return () => {
      releaseAll();
      window.removeEventListener('keydown', onDown);
      window.removeEventListener('keyup', onUp);
      window.removeEventListener('blur', releaseAll);
    };
  }, [play]);

  const octaveDown = useCallback(() => setOctave((o) => shift(o, -1)), []);
  const octaveUp = useCallback(() => setOctave((o) => shift(o, 1)), []);
  return { octave, octaveDown, octaveUp };
}
