const CLIENT_KEY = 'vantrel.editorClient';

/**
 * One id per editor window, kept for the page's life in that window: when the page
 * reconnects, its new plug-in pair replaces the one it had instead of adding one.
 */
export function editorClientId(store: Pick<Storage, 'getItem' | 'setItem'> | null = sessionStore()): string {
  const kept = store?.getItem(CLIENT_KEY);
  if (kept && /^[A-Za-z0-9_-]{1,64}$/.test(kept)) return kept;
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const id = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  try {
    store?.setItem(CLIENT_KEY, id);
  } catch {
    // Without storage every load is a new editor to the service; it still works.
  }
  return id;
}

function sessionStore(): Storage | null {
  try {
    return sessionStorage;
  } catch {
    return null;
  }
}
