import type { SampleId } from './codec';
import { parseWithIds } from './codec';
import { isRecord, num } from './json';

export interface TokenPair {
  accessToken: string;
  refreshToken: string;
}

export type SampleKind = 'oneshot' | 'loop';

export interface SampleInfo {
  id: SampleId;
  audioId: string;
  name: string;
  kind: SampleKind;
  bpm: number | null;
  durationSeconds: number;
  tags: string[];
  sourceUrl?: string;
  sampleRate?: number;
}

export interface SampleQuery {
  q?: string;
  kind?: SampleKind | '';
  bpmMin?: number | null;
  bpmMax?: number | null;
  tag?: string;
  offset?: number;
  limit?: number;
}

/** Waveform outline: per point, the lowest and highest value over all channels. */
export interface Peaks {
  min: Float32Array;
  max: Float32Array;
}

export class ApiError extends Error {
  constructor(readonly status: number, message: string) {
    super(message);
  }
}

const REFRESH_KEY = 'vantrel.refreshToken';
const EMAIL_KEY = 'vantrel.email';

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

async function readBody(response: Response): Promise<unknown> {
  const text = await response.text();
  if (text === '') return null;
  try {
    return parseWithIds(text);
  } catch {
    return text;
  }
}

function errorMessage(status: number, body: unknown): string {
  if (isRecord(body)) {
    for (const key of ['message', 'error', 'detail']) {
      const value = body[key];
      if (typeof value === 'string' && value !== '') return value;
      if (isRecord(value) && typeof value.message === 'string') return value.message;
    }
  }
  if (typeof body === 'string' && body.length > 0 && body.length < 200 && !body.trimStart().startsWith('<')) return body;
  if (status === 0) return 'The service cannot be reached.';
  if (status === 401) return 'Email or password is not right.';
  if (status === 409) return 'An account with this email already exists.';
  if (status === 429) return 'Too many attempts; wait a moment and try again.';
  if (status >= 500) return 'The service had a problem; try again later.';
  return `The request failed (${status}).`;
}

function readTokens(body: unknown): TokenPair {
  if (isRecord(body) && typeof body.accessToken === 'string' && typeof body.refreshToken === 'string') {
    return { accessToken: body.accessToken, refreshToken: body.refreshToken };
  }
  throw new ApiError(502, 'The service answered without tokens.');
}

export function readSample(value: unknown): SampleInfo | null {
  if (!isRecord(value)) return null;
  const id = typeof value.id === 'string' ? value.id : typeof value.id === 'number' ? String(value.id) : null;
  if (id === null || !/^\d+$/.test(id) || typeof value.audioId !== 'string') return null;
  const kind: SampleKind = value.kind === 'loop' ? 'loop' : 'oneshot';
  const sample: SampleInfo = {
    id,
    audioId: value.audioId,
    name: typeof value.name === 'string' && value.name !== '' ? value.name : `Sample ${id}`,
    kind,
    bpm: num(value.bpm),
    durationSeconds: num(value.durationSeconds) ?? 0,
    tags: Array.isArray(value.tags) ? value.tags.filter((t): t is string => typeof t === 'string') : [],
  };
  if (typeof value.sourceUrl === 'string' && /^https?:\/\//i.test(value.sourceUrl)) sample.sourceUrl = value.sourceUrl;
  const rate = num(value.sampleRate);
  if (rate !== null && rate > 0) sample.sampleRate = rate;
  return sample;
}

/** A pair [low, high] of finite numbers, the service's one point of one channel. */
function isPair(value: unknown): value is [number, number] {
  return Array.isArray(value) && value.length === 2 && num(value[0]) !== null && num(value[1]) !== null;
}

/**
 * Reads the service's peaks answer, `{points, channels: [[[low, high], ...], ...]}` with
 * `points` pairs in every channel, and folds the channels into one outline. Anything
 * else gives null, and the page draws no outline.
 */
export function readPeaks(body: unknown): Peaks | null {
  if (!isRecord(body) || !Array.isArray(body.channels) || body.channels.length === 0) return null;
  const { points, channels } = body;
  if (typeof points !== 'number' || !Number.isSafeInteger(points) || points < 0) return null;
  if (!channels.every((c): c is Array<[number, number]> => Array.isArray(c) && c.length === points && c.every(isPair))) return null;
  const min = new Float32Array(points).fill(Number.POSITIVE_INFINITY);
  const max = new Float32Array(points).fill(Number.NEGATIVE_INFINITY);
  for (const channel of channels) {
    for (let i = 0; i < points; i++) {
      const [lo, hi] = channel[i]!;
      min[i] = Math.min(min[i]!, lo);
      max[i] = Math.max(max[i]!, hi);
    }
  }
  // A float file can go past full scale; keep its outline inside the view.
  let peak = 0;
  for (let i = 0; i < points; i++) peak = Math.max(peak, Math.abs(min[i]!), Math.abs(max[i]!));
  if (peak > 1.0001) {
    for (let i = 0; i < points; i++) {
      min[i] = min[i]! / peak;
      max[i] = max[i]! / peak;
    }
  }
  return { min, max };
}

export interface Session {
  email: string | null;
}

/** The service API with the page's own session, refreshed on 401. */
export class Api {
  private accessToken: string | null = null;
  private refreshing: Promise<boolean> | null = null;

  constructor(private readonly base = '', private readonly store: TokenStore = browserStore,
    private readonly fetcher: typeof fetch = (...args) => fetch(...args)) {}

  get hasSession(): boolean {
    return this.store.get(REFRESH_KEY) !== null;
  }

  get email(): string | null {
    return this.store.get(EMAIL_KEY);
  }

  private async call(method: string, path: string, body?: unknown, auth = false): Promise<unknown> {
    const headers: Record<string, string> = { Accept: 'application/json' };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (auth && this.accessToken !== null) headers.Authorization = `Bearer ${this.accessToken}`;
    let response: Response;
    try {
      response = await this.fetcher(this.base + path, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        credentials: 'same-origin',
      });
    } catch {
      throw new ApiError(0, errorMessage(0, null));
    }
    const parsed = await readBody(response);
    if (!response.ok) throw new ApiError(response.status, errorMessage(response.status, parsed));
    return parsed;
  }

  /** Calls with the access token; on 401 refreshes once and tries again. */
  private async authed(method: string, path: string, body?: unknown): Promise<unknown> {
    if (this.accessToken === null && !(await this.refresh())) throw new ApiError(401, 'Signed out.');
    try {
      return await this.call(method, path, body, true);
    } catch (error) {
      if (!(error instanceof ApiError) || error.status !== 401) throw error;
      if (!(await this.refresh())) throw error;
      return this.call(method, path, body, true);
    }
  }

  /** Renews the access token from the stored refresh token; false when the session is gone. */
  refresh(): Promise<boolean> {
    if (this.refreshing === null) {
      this.refreshing = this.doRefresh().finally(() => {
        this.refreshing = null;
      });
    }
    return this.refreshing;
  }

  private async doRefresh(retried = false): Promise<boolean> {
    const refreshToken = this.store.get(REFRESH_KEY);
    if (refreshToken === null) return false;
    try {
      this.adopt(readTokens(await this.call('POST', '/api/v1/sessions/refresh', { refreshToken })));
      return true;
    } catch (error) {
      // Another editor of the same browser profile may have just rotated the token.
      if (!retried && this.store.get(REFRESH_KEY) !== refreshToken) return this.doRefresh(true);
      // Keep the session through network trouble; drop it only when the service refuses it.
      if (error instanceof ApiError && error.status >= 400 && error.status < 500) this.forget();
      return false;
    }
  }

  private adopt(tokens: TokenPair): void {
    this.accessToken = tokens.accessToken;
    this.store.set(REFRESH_KEY, tokens.refreshToken);
  }

  private forget(): void {
    this.accessToken = null;
    this.store.set(REFRESH_KEY, null);
    this.store.set(EMAIL_KEY, null);
  }

  async signIn(email: string, password: string): Promise<void> {
    this.adopt(readTokens(await this.call('POST', '/api/v1/sessions', { email, password })));
    this.store.set(EMAIL_KEY, email);
  }

  async signUp(email: string, password: string): Promise<void> {
    await this.call('POST', '/api/v1/accounts', { email, password });
    await this.signIn(email, password);
  }

  async signOut(): Promise<void> {
    try {
      if (this.accessToken !== null) await this.call('DELETE', '/api/v1/sessions', undefined, true);
    } catch {
      // Signing out locally matters more than telling the service.
    } finally {
      this.forget();
    }
  }

  async demoAccount(): Promise<{ email: string; password: string } | null> {
    try {
      const body = await this.call('GET', '/api/v1/demo-account');
      if (isRecord(body) && typeof body.email === 'string' && typeof body.password === 'string') {
        return { email: body.email, password: body.password };
      }
    } catch {
      // No demo account here.
    }
    return null;
  }

  async pluginTokens(client: string): Promise<TokenPair> {
    return readTokens(await this.authed('POST', '/api/v1/plugin-tokens', { client }));
  }

  // `total` counts the matches up to the service's limit; `totalExact` is false when more match.
  async samples(query: SampleQuery): Promise<{ items: SampleInfo[]; total: number; totalExact: boolean }> {
    const params = new URLSearchParams();
    if (query.q) params.set('q', query.q);
    if (query.kind) params.set('kind', query.kind);
    if (query.bpmMin != null) params.set('bpmMin', String(query.bpmMin));
    if (query.bpmMax != null) params.set('bpmMax', String(query.bpmMax));
    if (query.tag) params.set('tag', query.tag);
    params.set('offset', String(query.offset ?? 0));
    params.set('limit', String(query.limit ?? 30));
    const body = await this.authed('GET', `/api/v1/samples?${params}`);
    const list = isRecord(body) && Array.isArray(body.items) ? body.items : Array.isArray(body) ? body : [];
    const items = list.map(readSample).filter((s): s is SampleInfo => s !== null);
    const total = isRecord(body) ? num(body.total) ?? items.length : items.length;
    const totalExact = !(isRecord(body) && body.totalExact === false);
    return { items, total, totalExact };
  }

  async sample(id: SampleId): Promise<SampleInfo | null> {
    return readSample(await this.authed('GET', `/api/v1/samples/${id}`));
  }

  async peaks(id: SampleId, points: number): Promise<Peaks | null> {
    return readPeaks(await this.authed('GET', `/api/v1/samples/${id}/peaks?points=${points}`));
  }
}
