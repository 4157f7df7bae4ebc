import { memo } from 'preact/compat';
import { useEffect, useRef, useState } from 'preact/hooks';
import { isBlackKey, noteName } from '../lib/notes';
import { ROOT_NOTE } from '../lib/slices';
import type { NoteLights } from '../link';

interface KeyboardProps {
  lights: NoteLights;
  /** Slice number (1-based) per note for a loop, else null. */
  sliceLabels: Array<number | null> | null;
  octave: number;
  /** The key marked as the root: a one-shot's own pitch, else C4, where the slices start. */
  rootNote?: number;
  play(note: number, on: boolean): void;
}

const NOTES = Array.from({ length: 128 }, (_, n) => n);
const WHITE_BEFORE = NOTES.map((n) => NOTES.slice(0, n).filter((m) => !isBlackKey(m)).length);

function noteAt(x: number, y: number): number | null {
  const el = document.elementFromPoint(x, y)?.closest<HTMLElement>('[data-note]');
  return el ? Number(el.dataset.note) : null;
}

/** Piano keys for all 128 notes in a scroller; lights are painted by NoteLights. */
export const Keyboard = memo(function Keyboard({ lights, sliceLabels, octave, rootNote = ROOT_NOTE, play }: KeyboardProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const pointers = useRef(new Map<number, number>());
  const held = useRef(new Set<number>());
  const [focusNote, setFocusNote] = useState(ROOT_NOTE);

  // Keep the octave the computer keys play in view.
  useEffect(() => {
    const box = scroller.current;
    const first = box?.querySelector<HTMLElement>(`[data-note="${Math.max(0, (octave + 1) * 12 - 12)}"]`);
    if (box && first) box.scrollTo({ left: Math.max(0, first.offsetLeft - 4), behavior: 'smooth' });
  }, [octave]);

  const down = (note: number) => {
    play(note, true);
  };
  const up = (note: number) => {
    play(note, false);
  };

  const onPointerDown = (e: PointerEvent) => {
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    const note = noteAt(e.clientX, e.clientY);
    if (note === null) return;
    e.preventDefault();
    // Capture would stop glissando detection through elementFromPoint on some engines; track by id instead.
    pointers.current.set(e.pointerId, note);
    down(note);
  };
  const onPointerMove = (e: PointerEvent) => {
    const current = pointers.current.get(e.pointerId);
    if (current === undefined) return;
    const note = noteAt(e.clientX, e.clientY);
    if (note === null || note === current) return;
    up(current);
    pointers.current.set(e.pointerId, note);
    down(note);
  };
  const onPointerEnd = (e: PointerEvent) => {
    const current = pointers.current.get(e.pointerId);
    if (current === undefined) return;
    pointers.current.delete(e.pointerId);
    up(current);
  };
  useEffect(() => {
    // A release outside the keyboard must still end the note.
    const end = (e: PointerEvent) => onPointerEnd(e);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
    return () => {
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
    };
  });

  const onKeyDown = (e: KeyboardEvent) => {
    const note = Number((e.target as HTMLElement).dataset.note);
    if (Number.isNaN(note)) return;
    if (e.key === ' ' || e.key === 'Enter') {
      e.preventDefault();
      e.stopPropagation();
      if (!e.repeat && !held.current.has(note)) {
        held.current.add(note);
        down(note);
      }
      return;
    }
    const move = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : e.key === 'ArrowUp' ? 12 : e.key === 'ArrowDown' ? -12 : 0;
    if (move === 0) return;
    e.preventDefault();
    e.stopPropagation();
    const next = Math.min(127, Math.max(0, note + move));
    setFocusNote(next);
    scroller.current?.querySelector<HTMLElement>(`[data-note="${next}"]`)?.focus();
  };
  const onKeyUp = (e: KeyboardEvent) => {
    const note = Number((e.target as HTMLElement).dataset.note);
    if ((e.key === ' ' || e.key === 'Enter') && held.current.delete(note)) {
      e.preventDefault();
      up(note);
    }
  };
  const onBlur = (e: FocusEvent) => {
    const note = Number((e.target as HTMLElement).dataset.note);
    if (held.current.delete(note)) up(note);
  };

  return (
    <div
      class="keyboard-scroller"
      ref={scroller}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerEnd}
      onPointerCancel={onPointerEnd}
      onKeyDown={onKeyDown}
      onKeyUp={onKeyUp}
      onFocusOut={onBlur}
      onContextMenu={(e) => e.preventDefault()}
    >
      <div class="keyboard" role="group" aria-label="Keyboard">
        {NOTES.map((note) => {
          const black = isBlackKey(note);
          const slice = sliceLabels?.[note] ?? null;
          const name = noteName(note);
          return (
            <button
              key={note}
              type="button"
              class={`key ${black ? 'black' : 'white'}${note === rootNote ? ' root' : ''}`}
              style={{ '--i': WHITE_BEFORE[note] }}
              data-note={note}
              // Holds the slice number the key shows, as a name must hold a control's visible text.
              aria-label={slice !== null ? `Slice ${slice}, ${name}` : name}
              title={`${name}${note === rootNote ? ' (root)' : ''}${slice !== null ? `, slice ${slice}` : ''}`}
              tabIndex={note === focusNote ? 0 : -1}
              ref={(el) => lights.attach(note, el)}
            >
              {slice !== null && <span class="slice-no" aria-hidden="true">{slice}</span>}
              {/* Unseen between flex items; keeps "1" and "C3" apart in the text of the key. */}
              {' '}
              {!black && note % 12 === 0 && <span class="key-name" aria-hidden="true">{name}</span>}
              {note === rootNote && <span class="root-mark" aria-hidden="true" />}
            </button>
          );
        })}
      </div>
    </div>
  );
});
