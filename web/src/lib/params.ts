import type { PageState } from './codec';
import { decodeState } from './codec';

export type HostCode = 'FL' | 'AL' | 'LG' | 'DAW';

export interface ConnectParams {
  /** UI socket port, or null when the page was not opened by the plug-in. */
  port: number | null;
  key: string | null;
  state: PageState | null;
  version: string | null;
  host: HostCode;
}

const HOSTS: readonly HostCode[] = ['FL', 'AL', 'LG', 'DAW'];

function parsePort(text: string | null): number | null {
  if (text === null || !/^\d{1,5}$/.test(text)) return null;
  const port = Number(text);
  return port >= 1 && port <= 65535 ? port : null;
}

/** Reads what the plug-in put in the page address: query for state, fragment for the key. */
export function parseConnect(search: string, hash: string): ConnectParams {
  const query = new URLSearchParams(search.startsWith('?') ? search.slice(1) : search);
  const fragment = new URLSearchParams(hash.startsWith('#') ? hash.slice(1) : hash);
  const key = fragment.get('key');
  const host = query.get('host') ?? '';
  const version = query.get('version');
  let state: PageState | null = null;
  const sampler = query.get('sampler');
  if (sampler !== null) {
    try {
      state = decodeState(sampler);
    } catch {
      state = null;
    }
  }
  return {
    port: parsePort(query.get('port')),
    key: key !== null && /^[0-9a-fA-F]{32}$/.test(key) ? key.toLowerCase() : null,
    state,
    version: version !== null && /^[\w.+-]{1,32}$/.test(version) ? version : null,
    host: (HOSTS as readonly string[]).includes(host) ? (host as HostCode) : 'DAW',
  };
}

export function socketUrl(port: number, key: string): string {
  return `ws://127.0.0.1:${port}/?key=${key}`;
}
