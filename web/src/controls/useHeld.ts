import { useCallback, useEffect, useState } from 'preact/hooks';

const HOLD_MS = 1500;

/**
 * Shows the user's choice until the plug-in's state agrees, so a click does not flick
 * back while the message is in flight; gives up after a while if no echo comes.
 */
export function useHeld<T>(value: T): [T, (next: T) => void] {
  const [local, setLocal] = useState<{ value: T } | null>(null);
  useEffect(() => {
    if (local !== null && local.value === value) setLocal(null);
  }, [value, local]);
  useEffect(() => {
    if (local === null) return undefined;
    const timer = setTimeout(() => setLocal(null), HOLD_MS);
    return () => clearTimeout(timer);
  }, [local]);
  const hold = useCallback((next: T) => setLocal({ value: next }), []);
  return [local !== null ? local.value : value, hold];
}
