import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import type { CatalogueCache } from '../catalogue';
import type { Outgoing } from '../lib/codec';
import type { Api } from '../service';
import { editorClientId } from './editorClientId';

export type SessionState = 'checking' | 'in' | 'out';

export interface SessionControls {
  state: SessionState;
  email: string | null;
  /** Hands the plug-in a fresh token pair when signed in and connected. */
  pushTokens(): Promise<void>;
  signedIn(): void;
  /** The service refused the session: the page is signed out without asking it. */
  signedOut(): void;
  signOut(): Promise<void>;
}

/** Owns the sign-in: the stored session restored on load, plug-in tokens, sign-out. */
export function useSession(api: Api, cache: CatalogueCache, send: (message: Outgoing) => boolean, linkOpen: () => boolean): SessionControls {
  const [state, setState] = useState<SessionState>(api.hasSession ? 'checking' : 'out');
  const stateRef = useRef(state);
  stateRef.current = state;

  const pushTokens = useCallback(async () => {
    if (stateRef.current !== 'in' || !linkOpen()) return;
    try {
      const tokens = await api.pluginTokens(editorClientId());
      send({ type: 'tokens', payload: tokens });
    } catch {
      // The plug-in keeps what it had; the next connect tries again.
    }
  }, [api, send, linkOpen]);

  useEffect(() => {
    if (state !== 'checking') return;
    void api.refresh().then((ok) => setState(ok ? 'in' : 'out'));
  }, []);
  useEffect(() => {
    if (state === 'in') void pushTokens();
  }, [state]);

  const signedIn = useCallback(() => setState('in'), []);
  // Whoever signs in next must see nothing of this user's catalogue.
  const signedOut = useCallback(() => {
    cache.clear();
    setState('out');
  }, [cache]);
  const signOut = useCallback(async () => {
    await api.signOut();
    signedOut();
  }, [api, signedOut]);

  return { state, email: api.email, pushTokens, signedIn, signedOut, signOut };
}
