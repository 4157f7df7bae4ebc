import type { SampleId } from '../lib/codec';
import { parseWithIds } from '../lib/codec';
import { isRecord, num } from '../lib/json';
import { readPeaks, readSample } from './answers';
import type { TokenStore } from './tokenStore';
import { browserStore } from './tokenStore';
import type { Peaks, SampleInfo, SampleQuery, TokenPair } from './types';

export class ApiError extends Error {
  constructor(readonly status: number, message: string) {
    super(message);
  }
}

const REFRESH_KEY = 'vantrel.refreshToken';
/** The most similar sounds the service lists at once. */
export const SIMILAR_MAX = 50;
const EMAIL_KEY = 'vantrel.email';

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

/** The samples of a list answer, `{items: [...]}` (or a bare array); any malformed item is left out. */
function readItems(body: unknown): SampleInfo[] {
  const list = isRecord(body) && Array.isArray(body.items) ? body.items : Array.isArray(body) ? body : [];
  return list.map(readSample).filter((s): s is SampleInfo => s !== null);
}

function readTokens(body: unknown): TokenPair {
  if (isRecord(body) && typeof body.accessToken === 'string' && typeof body.refreshToken === 'string') {
    return { accessToken: body.accessToken, refreshToken: body.refreshToken };
  }
  throw new ApiError(502, 'The service answered without tokens.');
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
    if (query.key) params.set('key', query.key);
    params.set('offset', String(query.offset ?? 0));
    params.set('limit', String(query.limit ?? 30));
    // Spaces as %20 ("A minor"), which every reader of a query takes as a space; a "+" of the text is %2B.
    const body = await this.authed('GET', `/api/v1/samples?${params.toString().replace(/\+/g, '%20')}`);
    const items = readItems(body);
    const total = isRecord(body) ? num(body.total) ?? items.length : items.length;
    const totalExact = !(isRecord(body) && body.totalExact === false);
    return { items, total, totalExact };
  }

  /** The sounds nearest to a sample, nearest first, without the sample itself. */
  async similar(id: SampleId, limit: number): Promise<SampleInfo[]> {
    const bounded = Math.min(SIMILAR_MAX, Math.max(1, Math.round(limit)));
    const body = await this.authed('GET', `/api/v1/samples/${id}/similar?limit=${bounded}`);
    return readItems(body).filter((s) => s.id !== id);
  }

  async sample(id: SampleId): Promise<SampleInfo | null> {
    return readSample(await this.authed('GET', `/api/v1/samples/${id}`));
  }

  async peaks(id: SampleId, points: number): Promise<Peaks | null> {
    return readPeaks(await this.authed('GET', `/api/v1/samples/${id}/peaks?points=${points}`));
  }
}
