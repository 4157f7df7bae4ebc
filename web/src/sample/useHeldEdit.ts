import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { stillHeld } from '../lib/heldEdit';
import { throttle } from '../lib/throttle';

const HOLD_MS = 1500;

export interface HeldEdit<T> {
  /** The user's value while it is theirs, else the plug-in's. */
  shown: T;
  /** A new value from a drag or a key: shown at once, sent at most 30 a second. */
  change(next: T): void;
  /** The drag or key is over: the last value goes out and is shown until the plug-in answers. */
  settle(): void;
}

/**
 * An edit of one value the plug-in owns (the markers, the trim). The page shows the
 * user's value only while it is on its way (`stillHeld`), 1.5 s at most; then the
 * plug-in's value is shown again and the next edit starts from it.
 */
export function useHeldEdit<T>(value: T, send: (next: T) => void, same: (a: T, b: T) => boolean): HeldEdit<T> {
  const [local, setLocal] = useState<{ value: T } | null>(null);
  const active = useRef(false);
  const sent = useRef<T[]>([]);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const sendRef = useRef(send);
  sendRef.current = send;
  const sender = useMemo(() => throttle<T>((next) => {
    sent.current.push(next);
    sendRef.current(next);
  }, 30), []);

  const drop = () => {
    sent.current = [];
    setLocal(null);
  };
  useEffect(() => () => {
    sender.cancel();
    if (timer.current !== null) clearTimeout(timer.current);
  }, [sender]);

  useEffect(() => {
    if (local === null || active.current) return;
    if (!stillHeld(local.value, value, sent.current, same)) drop();
  }, [value]);

  return {
    shown: local !== null ? local.value : value,
    change(next) {
      active.current = true;
      if (timer.current !== null) clearTimeout(timer.current);
      setLocal({ value: next });
      sender.push(next);
    },
    settle() {
      if (!active.current) return;
      active.current = false;
      sender.flush();
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = setTimeout(drop, HOLD_MS);
    },
  };
}
