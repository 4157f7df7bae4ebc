/** Where the page keeps its refresh token and the signed-in email. */
export interface TokenStore {
  get(key: string): string | null;
  set(key: string, value: string | null): void;
}

export const browserStore: TokenStore = {
  get: (key) => {
    try {
      return localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set: (key, value) => {
    try {
      if (value === null) localStorage.removeItem(key);
      else localStorage.setItem(key, value);
    } catch {
      // Storage may be off (private mode); the session then lasts until the page closes.
    }
  },
};
