// A stand-in for the service's HTTP side: serves the built page and a few /api/v1
// routes over in-memory accounts and samples, in the service's answer shapes.
import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png', '.ico': 'image/x-icon',
};

const beats = (n, bpm) => (n * 60) / bpm;

// The first ones carry what the service's analysis finds (key, root note, loudness, where
// the tempo came from); the rest none, as from a service before it.
const analysed = (bpmSource, key, rootNote, loudnessLufs) => ({ bpmSource, key, rootNote, loudnessLufs });

export const STANDIN_SAMPLES = [
  { id: 101, audioId: 'a-101', name: 'Dusty Break 92', kind: 'loop', bpm: 92, durationSeconds: beats(16, 92), tags: ['drums', 'break'], ...analysed('name', null, null, -22) },
  { id: 102, audioId: 'a-102', name: 'Warm Keys 120', kind: 'loop', bpm: 120, durationSeconds: 8, tags: ['keys'], ...analysed('estimated', 'A minor', 57, -14.5) },
  { id: 103, audioId: 'a-103', name: 'Round Kick', kind: 'oneshot', bpm: null, durationSeconds: 0.62, tags: ['drums', 'kick'], ...analysed(null, null, 36, -9) },
  { id: 104, audioId: 'a-104', name: 'Snare Crack', kind: 'oneshot', bpm: null, durationSeconds: 0.41, tags: ['drums', 'snare'], ...analysed(null, null, null, null) },
  { id: 105, audioId: 'a-105', name: 'Pad Swell C', kind: 'oneshot', bpm: null, durationSeconds: 4.2, tags: ['pad'], sourceUrl: 'https://example.org/pad-swell', ...analysed(null, 'C major', 48, -31) },
  { id: 106, audioId: 'a-106', name: 'Bass Groove 128', kind: 'loop', bpm: 128, durationSeconds: beats(16, 128), tags: ['bass'], ...analysed('given', 'A minor', 45, -11) },
  { id: 107, audioId: 'a-107', name: 'Vinyl Hats 100', kind: 'loop', bpm: 100, durationSeconds: beats(8, 100), tags: ['drums', 'hats'], ...analysed('estimated', null, null, -18) },
  // Enough rows that the list is longer than any window.
  ...['Clap', 'Rim', 'Tom Low', 'Tom High', 'Crash', 'Ride', 'Shaker', 'Cowbell'].map((name, i) => (
    { id: 201 + i, audioId: `a-${201 + i}`, name: `${name} One`, kind: 'oneshot', bpm: null, durationSeconds: 0.3 + i * 0.2, tags: ['drums'] })),
].map((s) => ({ ...s, sampleRate: 44100, channels: 2 }));

/** A made-up but plausible outline: hits on the beat for loops, a decay for one-shots. */
function peaksFor(sample, points) {
  const channels = [];
  for (let c = 0; c < sample.channels; c++) {
    const pairs = [];
    for (let p = 0; p < points; p++) {
      const t = ((p + 0.5) / points) * sample.durationSeconds;
      let level;
      if (sample.kind === 'loop') {
        const beat = (t * sample.bpm) / 60;
        const phase = beat - Math.floor(beat * 2) / 2;
        level = 0.15 + 0.8 * Math.exp(-phase * 9) * (Math.floor(beat) % 2 === 0 ? 1 : 0.7);
      } else {
        level = Math.exp(-t * (sample.durationSeconds < 1 ? 7 : 0.8)) * (sample.durationSeconds < 1 ? 1 : Math.min(1, t * 2));
      }
      level *= 0.85 + 0.15 * Math.sin(p * 1.7 + c);
      pairs.push([-level * (0.9 + 0.1 * Math.cos(p)), level]);
    }
    channels.push(pairs);
  }
  return { points, channels };
}

/**
 * The sounds nearest to one, nearest first, without itself: a made-up but stable measure
 * (same kind, then tags in common, then tempo and length alike).
 */
function nearestTo(sample, limit) {
  const distance = (other) => (other.kind === sample.kind ? 0 : 100)
    - 10 * other.tags.filter((t) => sample.tags.includes(t)).length
    + Math.abs((other.bpm ?? 0) - (sample.bpm ?? 0)) / 10 + Math.abs(other.durationSeconds - sample.durationSeconds);
  return STANDIN_SAMPLES.filter((s) => s.id !== sample.id)
    .map((s) => [distance(s), s]).sort((a, b) => a[0] - b[0] || a[1].id - b[1].id).slice(0, limit).map(([, s]) => s);
}

/**
 * @param {{ distDir: string, demo?: { email: string, password: string } | null, accessLifetimeMs?: number }} options
 */
export async function startApiStandin({ distDir, demo = { email: 'demo@vantrel.test', password: 'demo-password' }, accessLifetimeMs = 15 * 60_000 }) {
  const accounts = new Map();
  const access = new Map();
  const refresh = new Map();
  const log = [];
  const pluginTokens = [];
  if (demo) accounts.set(demo.email, demo.password);

  const issue = (email) => {
    const pair = { accessToken: randomBytes(16).toString('hex'), refreshToken: randomBytes(16).toString('hex') };
    access.set(pair.accessToken, { email, expires: Date.now() + accessLifetimeMs });
    refresh.set(pair.refreshToken, email);
    return { ...pair, expiresIn: Math.round(accessLifetimeMs / 1000) };
  };

  const send = (res, status, body) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(body === undefined ? '' : JSON.stringify(body));
  };
  const fail = (res, status, error) => send(res, status, { error });

  const readJson = (req) => new Promise((resolve) => {
    let text = '';
    req.on('data', (chunk) => { text += chunk; });
    req.on('end', () => {
      try {
        const value = JSON.parse(text);
        resolve(value && typeof value === 'object' && !Array.isArray(value) ? value : null);
      } catch {
        resolve(null);
      }
    });
  });

  const bearer = (req) => {
    const token = /^Bearer (.+)$/.exec(req.headers.authorization ?? '')?.[1];
    const entry = token ? access.get(token) : undefined;
    return entry && entry.expires > Date.now() ? { ...entry, token } : null;
  };

  async function api(req, res, url) {
    const route = `${req.method} ${url.pathname}`;
    if (route === 'GET /api/v1/demo-account') return demo ? send(res, 200, demo) : fail(res, 404, 'no demo account');
    if (route === 'POST /api/v1/accounts') {
      const body = await readJson(req);
      if (!body || typeof body.email !== 'string' || typeof body.password !== 'string') return fail(res, 400, 'email and password are needed');
      if (accounts.has(body.email)) return fail(res, 409, 'an account with this email exists');
      if (body.password.length < 8) return fail(res, 400, 'the password needs 8 to 1024 characters');
      accounts.set(body.email, body.password);
      return send(res, 201, { email: body.email });
    }
    if (route === 'POST /api/v1/sessions') {
      const body = await readJson(req);
      if (!body || accounts.get(body.email) !== body.password) return fail(res, 401, 'wrong email or password');
      return send(res, 200, issue(body.email));
    }
    if (route === 'POST /api/v1/sessions/refresh') {
      const body = await readJson(req);
      const email = body && refresh.get(body.refreshToken);
      if (!email) return fail(res, 401, 'unknown, expired or revoked refresh token');
      refresh.delete(body.refreshToken);
      return send(res, 200, issue(email));
    }
    const who = bearer(req);
    if (!who) return fail(res, 401, 'missing, expired or invalid access token');
    if (route === 'DELETE /api/v1/sessions') {
      access.delete(who.token);
      res.writeHead(204).end();
      return undefined;
    }
    if (route === 'POST /api/v1/plugin-tokens') {
      const pair = issue(who.email);
      pluginTokens.push(pair);
      return send(res, 201, pair);
    }
    if (route === 'GET /api/v1/samples') {
      const q = (url.searchParams.get('q') ?? '').toLowerCase();
      const kind = url.searchParams.get('kind');
      const tag = url.searchParams.get('tag');
      const bpmMin = url.searchParams.has('bpmMin') ? Number(url.searchParams.get('bpmMin')) : null;
      const bpmMax = url.searchParams.has('bpmMax') ? Number(url.searchParams.get('bpmMax')) : null;
      const key = url.searchParams.get('key');
      const rootNote = url.searchParams.has('rootNote') ? Number(url.searchParams.get('rootNote')) : null;
      const offset = Number(url.searchParams.get('offset') ?? 0);
      const limit = Number(url.searchParams.get('limit') ?? 50);
      const found = STANDIN_SAMPLES.filter((s) => (!q || s.name.toLowerCase().includes(q))
        && (!kind || s.kind === kind) && (!tag || s.tags.includes(tag))
        && (bpmMin === null || (s.bpm !== null && s.bpm >= bpmMin))
        && (bpmMax === null || (s.bpm !== null && s.bpm <= bpmMax))
        && (!key || s.key === key) && (rootNote === null || s.rootNote === rootNote));
      return send(res, 200, { items: found.slice(offset, offset + limit), total: found.length });
    }
    const one = /^GET \/api\/v1\/samples\/(\d+)(\/peaks|\/similar)?$/.exec(route);
    if (one) {
      const sample = STANDIN_SAMPLES.find((s) => s.id === Number(one[1]));
      if (!sample) return fail(res, 404, 'no such sample');
      if (!one[2]) return send(res, 200, sample);
      if (one[2] === '/similar') {
        const limit = Number(url.searchParams.get('limit') ?? 10);
        if (!Number.isInteger(limit) || limit < 1 || limit > 50) return fail(res, 400, '"limit" is out of range or not a number');
        return send(res, 200, { items: nearestTo(sample, limit) });
      }
      // The service keeps 1024 points and refuses more.
      const points = Number(url.searchParams.get('points') ?? 256);
      if (!Number.isInteger(points) || points < 1 || points > 1024) return fail(res, 400, '"points" is out of range or not a number');
      return send(res, 200, peaksFor(sample, points));
    }
    return fail(res, 404, 'not found');
  }

  async function file(res, pathname) {
    const page = pathname === '/' || pathname === '/connect';
    const relative = normalize(page ? '/index.html' : pathname);
    if (relative.includes('..')) return fail(res, 404, 'not found');
    try {
      const body = await readFile(join(distDir, relative));
      res.writeHead(200, { 'Content-Type': TYPES[extname(relative)] ?? 'application/octet-stream', 'Cache-Control': 'no-cache' });
      res.end(body);
    } catch {
      fail(res, 404, 'not found');
    }
    return undefined;
  }

  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    log.push(`${req.method} ${url.pathname}`);
    const handled = url.pathname.startsWith('/api/') ? api(req, res, url) : file(res, url.pathname);
    handled.catch(() => fail(res, 500, 'stand-in failed'));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    log,
    pluginTokens,
    close: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    }),
  };
}
