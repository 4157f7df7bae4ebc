import { useCallback, useMemo, useRef } from 'preact/hooks';
import type { GestureId, Outgoing } from '../lib/codec';

export type GestureSender = (id: GestureId) => (active: boolean) => void;

/**
 * Opens and closes host gestures for slider drags. Only a plug-in that reports its
 * player settings knows gestures, so an older one is never sent any; an end goes out
 * only for a start that did, so the plug-in never sees an unmatched end from us.
 */
export function useGestures(send: (message: Outgoing) => boolean, supported: boolean): GestureSender {
  const open = useRef(new Set<GestureId>());
  const supportedRef = useRef(supported);
  supportedRef.current = supported;
  const senders = useMemo(() => new Map<GestureId, (active: boolean) => void>(), []);
  return useCallback((id: GestureId) => {
    let sender = senders.get(id);
    if (sender === undefined) {
      sender = (active: boolean) => {
        if (active) {
          if (supportedRef.current && !open.current.has(id) && send({ type: 'gesture', payload: { id, active: true } })) open.current.add(id);
        } else if (open.current.delete(id)) {
          send({ type: 'gesture', payload: { id, active: false } });
        }
      };
      senders.set(id, sender);
    }
    return sender;
  }, [send, senders]);
}
