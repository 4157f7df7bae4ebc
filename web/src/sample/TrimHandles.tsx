import { useRef } from 'preact/hooks';
import type { Trim } from '../lib/codec';
import { formatSeconds } from '../lib/format';
import { keyOnOutline, sourceToView, viewToSource } from '../lib/slices';
import type { TrimEdge } from '../lib/trim';
import { moveTrim, trimKeyEdit } from '../lib/trim';
import { useHeldEdit } from './useHeldEdit';

interface TrimHandlesProps {
  trim: Trim;
  duration: number;
  reversed: boolean;
  send(trim: Trim): void;
}

const sameTrim = (a: Trim, b: Trim) => Math.fround(a.start) === Math.fround(b.start) && Math.fround(a.end) === Math.fround(b.end);

const EDGES: ReadonlyArray<[TrimEdge, string]> = [['start', 'Trim start'], ['end', 'Trim end']];

/** A one-shot's start and end on its waveform: dragged, or moved with keys (Shift: finer). */
export function TrimHandles({ trim, duration, reversed, send }: TrimHandlesProps) {
  const edit = useHeldEdit<Trim>(trim, send, sameTrim);
  const shown = edit.shown;
  const box = useRef<HTMLDivElement>(null);
  const drag = useRef<{ pointer: number; edge: TrimEdge } | null>(null);
  const from = sourceToView(shown.start, duration, reversed);
  const to = sourceToView(shown.end, duration, reversed);
  const [left, right] = from < to ? [from, to] : [to, from];

  const timeAt = (clientX: number) => {
    const rect = box.current!.getBoundingClientRect();
    return viewToSource((clientX - rect.left) / Math.max(1, rect.width), duration, reversed);
  };
  const onPointerEnd = (e: PointerEvent) => {
    if (drag.current === null || drag.current.pointer !== e.pointerId) return;
    drag.current = null;
    edit.settle();
  };

  return (
    <div ref={box} class="trim" role="group" aria-label="Trim">
      <div class="trim-cut" style={{ left: 0, width: `${left * 100}%` }} />
      <div class="trim-cut" style={{ left: `${right * 100}%`, right: 0 }} />
      {EDGES.map(([edge, label]) => (
        <div
          key={edge}
          class={`trim-handle trim-${edge}`}
          role="slider"
          tabIndex={0}
          aria-label={label}
          aria-valuemin={0}
          aria-valuemax={duration}
          aria-valuenow={shown[edge]}
          aria-valuetext={`${formatSeconds(shown[edge])} seconds`}
          style={{ left: `${sourceToView(shown[edge], duration, reversed) * 100}%` }}
          onPointerDown={(e) => {
            if (e.button !== 0) return;
            (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
            (e.currentTarget as HTMLElement).focus();
            drag.current = { pointer: e.pointerId, edge };
            e.preventDefault();
          }}
          onPointerMove={(e) => {
            if (drag.current?.pointer === e.pointerId) edit.change(moveTrim(shown, edge, timeAt(e.clientX), duration));
          }}
          onPointerUp={onPointerEnd}
          onPointerCancel={onPointerEnd}
          onLostPointerCapture={onPointerEnd}
          onKeyDown={(e) => {
            const next = trimKeyEdit(shown, edge, { key: keyOnOutline(e.key, reversed), shiftKey: e.shiftKey }, duration);
            if (next === null) return;
            e.preventDefault();
            e.stopPropagation();
            edit.change(next);
          }}
          onKeyUp={() => edit.settle()}
        />
      ))}
    </div>
  );
}
