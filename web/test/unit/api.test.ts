import { tmpdir } from 'node:os';
import { describe, expect, it } from 'vitest';
import type { TokenStore } from '../../src/service';
import { Api, ApiError, readPeaks } from '../../src/service';
import { editorClientId } from '../../src/session/editorClientId';
import { startApiStandin } from '../support/api-standin.mjs';

function memoryStore(initial: Record<string, string> = {}): TokenStore & { data: Record<string, string> } {
  const data = { ...initial };
  return { data, get: (k) => data[k] ?? null, set: (k, v) => (v === null ? delete data[k] : (data[k] = v)) };
}

type Route = (init: RequestInit | undefined, url: string) => Response;
function fakeFetch(routes: Record<string, Route[]>) {
  const calls: string[] = [];
  const fetcher = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    const key = `${init?.method ?? 'GET'} ${url.split('?')[0]}`;
    calls.push(`${key} ${(init?.headers as Record<string, string>)?.Authorization ?? ''}`.trim());
    const handler = routes[key]?.shift();
    if (!handler) throw new TypeError('network down');
    return handler(init, url);
  }) as typeof fetch;
  return { fetcher, calls };
}
const json = (status: number, body: unknown) => () => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
const text = (status: number, body: string) => () => new Response(body, { status });

describe('Api', () => {
  it('refreshes once on 401 and retries with the new access token', async () => {
    const store = memoryStore({ 'vantrel.refreshToken': 'r1' });
    const { fetcher, calls } = fakeFetch({
      'POST /api/v1/sessions/refresh': [json(200, { accessToken: 'a1', refreshToken: 'r2' }), json(200, { accessToken: 'a2', refreshToken: 'r3' })],
      'GET /api/v1/samples': [json(401, { error: 'expired' }), text(200, '{"items":[{"id":12345678901234567,"audioId":"x","name":"N","kind":"loop","bpm":90,"durationSeconds":2,"tags":["t",3]}],"total":1}')],
    });
    const api = new Api('', store, fetcher);
    const page = await api.samples({ q: 'n' });
    expect(calls).toEqual([
      'POST /api/v1/sessions/refresh',
      'GET /api/v1/samples Bearer a1',
      'POST /api/v1/sessions/refresh',
      'GET /api/v1/samples Bearer a2',
    ]);
    expect(page).toEqual({ items: [{ id: '12345678901234567', audioId: 'x', name: 'N', kind: 'loop', bpm: 90, durationSeconds: 2, tags: ['t'] }], total: 1, totalExact: true });
    expect(store.data['vantrel.refreshToken']).toBe('r3');
  });

  it.each([
    ['a refused refresh token signs out', json(401, { error: 'revoked' }), false],
    ['a network failure keeps the session', () => { throw new TypeError('down'); }, true],
    ['a server error keeps the session', text(502, '<html>bad gateway</html>'), true],
  ])('%s', async (_name, answer, kept) => {
    const store = memoryStore({ 'vantrel.refreshToken': 'r1', 'vantrel.email': 'e@x' });
    const { fetcher } = fakeFetch({ 'POST /api/v1/sessions/refresh': [answer as Route] });
    const api = new Api('', store, fetcher);
    expect(await api.refresh()).toBe(false);
    expect(api.hasSession).toBe(kept);
  });

  it.each([
    ['JSON error', json(401, { error: 'wrong email or password' }), 401, 'wrong email or password'],
    ['nested message', json(400, { error: { message: 'bad email' } }), 400, 'bad email'],
    ['plain text', text(429, 'slow down'), 429, 'slow down'],
    ['HTML page', text(500, '<html><body>Internal</body></html>'), 500, 'The service had a problem; try again later.'],
    ['empty body', text(409, ''), 409, 'An account with this email already exists.'],
    ['tokens missing', json(200, { ok: true }), 502, 'The service answered without tokens.'],
  ])('sign-in failure with %s', async (_name, answer, status, message) => {
    const { fetcher } = fakeFetch({ 'POST /api/v1/sessions': [answer] });
    const api = new Api('', memoryStore(), fetcher);
    const error = await api.signIn('e@x', 'p').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ status, message });
  });

  it('uses a refresh token another editor rotated meanwhile instead of signing out', async () => {
    const store = memoryStore({ 'vantrel.refreshToken': 'r1' });
    const { fetcher, calls } = fakeFetch({
      'POST /api/v1/sessions/refresh': [
        () => {
          store.set('vantrel.refreshToken', 'r2');
          return json(401, { error: 'revoked' })();
        },
        (init) => (JSON.parse(String(init?.body)).refreshToken === 'r2' ? json(200, { accessToken: 'a', refreshToken: 'r3' })() : json(401, {})()),
      ],
    });
    expect(await new Api('', store, fetcher).refresh()).toBe(true);
    expect(calls.length).toBe(2);
    expect(store.data['vantrel.refreshToken']).toBe('r3');
  });

  it('signs out locally even when the service cannot be told', async () => {
    const store = memoryStore();
    const { fetcher } = fakeFetch({ 'POST /api/v1/sessions': [json(200, { accessToken: 'a', refreshToken: 'r' })] });
    const api = new Api('', store, fetcher);
    await api.signIn('e@x', 'p');
    expect(api.hasSession).toBe(true);
    await api.signOut();
    expect(api.hasSession).toBe(false);
    expect(api.email).toBeNull();
  });
});

describe('plug-in tokens', () => {
  it('name the editor in a JSON body, the same id for the life of the window', async () => {
    const kept = new Map<string, string>();
    const window = { getItem: (k: string) => kept.get(k) ?? null, setItem: (k: string, v: string) => void kept.set(k, v) };
    const id = editorClientId(window);
    expect(id).toMatch(/^[0-9a-f]{32}$/);
    expect(editorClientId(window)).toBe(id);
    expect(editorClientId({ getItem: () => null, setItem: () => undefined })).not.toBe(id);
    kept.set('vantrel.editorClient', 'bad id with spaces');
    expect(editorClientId(window)).toMatch(/^[0-9a-f]{32}$/);

    const sent: RequestInit[] = [];
    const { fetcher } = fakeFetch({
      'POST /api/v1/sessions': [json(200, { accessToken: 'a', refreshToken: 'r' })],
      'POST /api/v1/plugin-tokens': [(init) => (sent.push(init!), json(201, { accessToken: 'pa', refreshToken: 'pr' })())],
    });
    const api = new Api('', memoryStore(), fetcher);
    await api.signIn('e@x', 'p');
    expect(await api.pluginTokens(id)).toEqual({ accessToken: 'pa', refreshToken: 'pr' });
    expect((sent[0]!.headers as Record<string, string>)['Content-Type']).toBe('application/json');
    expect(JSON.parse(String(sent[0]!.body))).toEqual({ client: id });
  });
});

describe('readPeaks', () => {
  it.each([
    ['channels of pairs, folded into one outline', { points: 2, channels: [[[-0.5, 0.5], [-0.1, 0.2]], [[-0.7, 0.3], [0, 0.4]]] }, [[-0.7, -0.1], [0.5, 0.4]]],
    ['one channel', { points: 3, channels: [[[-1, 1], [0, 0], [-0.25, 0.5]]] }, [[-1, 0, -0.25], [1, 0, 0.5]]],
    ['a float file past full scale, brought into -1..1', { points: 2, channels: [[[-1, 2], [0, 0]]] }, [[-0.5, 0], [1, 0]]],
    ['no points at all', { points: 0, channels: [[], []] }, [[], []]],
  ])('%s', (_name, body, [min, max]) => {
    const peaks = readPeaks(body)!;
    expect(Array.from(peaks.min)).toEqual(min!.map(Math.fround));
    expect(Array.from(peaks.max)).toEqual(max!.map(Math.fround));
  });

  it.each<[string, unknown]>([
    ['nothing', null],
    ['text', 'oops'],
    ['empty object', {}],
    // Shapes the service never sends.
    ['min and max arrays', { channels: [{ min: [-1, -0.5], max: [1, 0.5] }] }],
    ['interleaved', { peaks: [-0.5, 0.5, -0.25, 0.25] }],
    ['a bare list of channels', [[[-0.5, 0.5]]]],
    ['channels without points', { channels: [[[-0.5, 0.5]]] }],
    // Malformed service answers.
    ['no channels', { points: 1, channels: [] }],
    ['fewer pairs than points', { points: 2, channels: [[[-0.5, 0.5]]] }],
    ['more pairs than points', { points: 1, channels: [[[-0.5, 0.5], [0, 0]]] }],
    ['channels of different lengths', { points: 1, channels: [[[-0.5, 0.5]], [[-0.5, 0.5], [0, 0]]] }],
    ['a pair of three', { points: 1, channels: [[[-0.5, 0, 0.5]]] }],
    ['a value as text', { points: 1, channels: [[['-0.5', 0.5]]] }],
    ['a null value', { points: 1, channels: [[[null, 0.5]]] }],
    ['points as text', { points: '1', channels: [[[-0.5, 0.5]]] }],
    ['fractional points', { points: 1.5, channels: [[[-0.5, 0.5]]] }],
    ['negative points', { points: -1, channels: [[]] }],
  ])('%s gives no outline', (_name, body) => {
    expect(readPeaks(body)).toBeNull();
  });
});

describe('the api stand-in', () => {
  it('answers peaks in the shape the page reads', async () => {
    const standin = await startApiStandin({ distDir: tmpdir() });
    try {
      const api = new Api(standin.origin, memoryStore());
      await api.signIn('demo@vantrel.test', 'demo-password');
      const peaks = await api.peaks('101', 64);
      expect(peaks?.min.length).toBe(64);
      expect(peaks?.max.length).toBe(64);
    } finally {
      await standin.close();
    }
  });
});
