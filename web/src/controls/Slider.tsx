import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { sameSetting } from '../lib/codec';
import { clamp } from '../lib/numbers';
import { throttle } from '../lib/throttle';
import type { ControlDef } from './ControlDef';

interface SliderProps {
  def: ControlDef;
  value: number;
  disabled?: boolean;
  onSend(value: number): void;
  /**
   * Told when a pointer drag starts (true) and ends (false), so the host records the
   * drag as one automation gesture. Keys, wheel and typing are single changes.
   */
  onGesture?(active: boolean): void;
}

/** A slider that can be dragged, scrolled, typed into and moved with keys. */
export function Slider({ def, value, disabled = false, onSend, onGesture }: SliderProps) {
  const [local, setLocal] = useState<number | null>(null);
  const [text, setText] = useState<string | null>(null);
  const active = useRef(false);
  const release = useRef<ReturnType<typeof setTimeout> | null>(null);
  const drag = useRef<{ id: number; anchorX: number; anchorPos: number; width: number; left: number } | null>(null);
  const sendRef = useRef(onSend);
  sendRef.current = onSend;
  const gestureRef = useRef(onGesture);
  gestureRef.current = onGesture;
  const sender = useMemo(() => throttle<number>((v) => sendRef.current(v), 30), []);
  // Unmounted when the sample changes kind (Tempo for a one-shot): a late "bpm" would
  // turn the new one-shot into a loop, so a held value is dropped, not sent.
  useEffect(() => () => sender.cancel(), [sender]);

  // Hold the user's value until the plug-in echoes it, so the thumb does not jump back.
  useEffect(() => {
    if (local !== null && !active.current && sameSetting(local, value)) setLocal(null);
  }, [value, local]);

  const shown = local ?? value;
  const pos = clamp(def.toPos(shown), 0, 1);

  const move = (next: number) => {
    const v = clamp(next, def.min, def.max);
    if (release.current !== null) clearTimeout(release.current);
    setLocal(v);
    sender.push(v);
  };
  const settle = () => {
    active.current = false;
    sender.flush();
    if (release.current !== null) clearTimeout(release.current);
    // If the plug-in never echoes (socket down), show its value again after a while.
    release.current = setTimeout(() => setLocal(null), 1500);
  };
  useEffect(() => () => {
    if (release.current !== null) clearTimeout(release.current);
    // Unmounted mid-drag: the gesture must still end or the host keeps the parameter held.
    if (drag.current !== null) {
      drag.current = null;
      gestureRef.current?.(false);
    }
  }, []);

  const posAt = (clientX: number, shift: boolean) => {
    const d = drag.current!;
    if (shift) return clamp(d.anchorPos + ((clientX - d.anchorX) / d.width) * 0.1, 0, 1);
    return clamp((clientX - d.left) / d.width, 0, 1);
  };

  const onPointerDown = (e: PointerEvent) => {
    if (disabled || e.button !== 0) return;
    const el = e.currentTarget as HTMLElement;
    const rect = el.getBoundingClientRect();
    el.setPointerCapture(e.pointerId);
    el.focus();
    active.current = true;
    if (drag.current === null) gestureRef.current?.(true);
    drag.current = { id: e.pointerId, anchorX: e.clientX, anchorPos: pos, width: Math.max(rect.width, 1), left: rect.left };
    if (!e.shiftKey) move(def.fromPos(posAt(e.clientX, false)));
    e.preventDefault();
  };
  const onPointerMove = (e: PointerEvent) => {
    if (drag.current === null || drag.current.id !== e.pointerId) return;
    move(def.fromPos(posAt(e.clientX, e.shiftKey)));
  };
  const onPointerEnd = (e: PointerEvent) => {
    if (drag.current === null || drag.current.id !== e.pointerId) return;
    drag.current = null;
    // The final value goes out before the gesture closes.
    settle();
    gestureRef.current?.(false);
  };
  const onWheel = (e: WheelEvent) => {
    if (disabled) return;
    e.preventDefault();
    const delta = e.deltaMode === 1 ? e.deltaY * 33 : e.deltaMode === 2 ? e.deltaY * 400 : e.deltaY;
    const scale = e.shiftKey ? 0.0002 : 0.001;
    move(def.fromPos(clamp(pos - delta * scale, 0, 1)));
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (disabled) return;
    let next: number | null = null;
    switch (e.key) {
      case 'ArrowUp': case 'ArrowRight': next = def.step(shown, 1, false, e.shiftKey); break;
      case 'ArrowDown': case 'ArrowLeft': next = def.step(shown, -1, false, e.shiftKey); break;
      case 'PageUp': next = def.step(shown, 1, true, false); break;
      case 'PageDown': next = def.step(shown, -1, true, false); break;
      case 'Home': next = def.min; break;
      case 'End': next = def.max; break;
      default: return;
    }
    e.preventDefault();
    e.stopPropagation();
    active.current = true;
    move(next);
  };
  const onKeyUp = (e: KeyboardEvent) => {
    if (active.current && drag.current === null) settle();
    e.stopPropagation();
  };

  const commitText = () => {
    if (text === null) return;
    const parsed = def.parse(text);
    setText(null);
    if (parsed === null || Number.isNaN(parsed)) return;
    move(parsed);
    settle();
  };

  const id = `ctl-${def.label.toLowerCase().replace(/\s+/g, '-')}`;
  return (
    <div class={`control${disabled ? ' disabled' : ''}`}>
      {/* The slider's name, so it counts as the label of a disabled control; the unit is in its value text. */}
      <span class="control-label" id={`${id}-label`}>
        {def.label} <span class="unit" aria-hidden="true">({def.unit})</span>
      </span>
      <div
        class="track"
        role="slider"
        tabIndex={disabled ? -1 : 0}
        aria-labelledby={`${id}-label`}
        aria-valuemin={def.min}
        aria-valuemax={def.max}
        aria-valuenow={shown}
        aria-valuetext={def.speak?.(shown) ?? `${def.format(shown)} ${def.spokenUnit}`}
        aria-disabled={disabled}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerEnd}
        onPointerCancel={onPointerEnd}
        onLostPointerCapture={onPointerEnd}
        onWheel={onWheel}
        onKeyDown={onKeyDown}
        onKeyUp={onKeyUp}
      >
        <div class="fill" style={{ width: `${pos * 100}%` }} />
        <div class="thumb" style={{ left: `${pos * 100}%` }} />
      </div>
      <input
        class="value"
        type="text"
        inputMode="decimal"
        spellcheck={false}
        aria-label={def.spokenUnit ? `${def.label} in ${def.spokenUnit}` : def.label}
        disabled={disabled}
        value={text ?? def.format(shown)}
        onFocus={(e) => (e.currentTarget as HTMLInputElement).select()}
        onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === 'Enter') commitText();
          if (e.key === 'Escape') setText(null);
        }}
        onBlur={commitText}
      />
    </div>
  );
}
