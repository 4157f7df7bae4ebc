// The service side of the browser tests: the stand-in HTTP API by default, or the real
// service when VANTREL_SERVER names its binary (extra flags in VANTREL_SERVER_ARGS), whose
// gRPC side the plug-in then talks to as well.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApiStandin } from './api-standin.mjs';

async function startRealServer(binary, distDir) {
  const dataDir = await mkdtemp(join(tmpdir(), 'vantrel-web-server-'));
  const extra = (process.env.VANTREL_SERVER_ARGS ?? '').split(/\s+/).filter(Boolean);
  const child = spawn(binary, ['serve', '--data-dir', dataDir, '--http-port', '0', '--grpc-port', '0', '--web-root', distDir, ...extra], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const { origin, service } = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${output}`)), 30_000);
    const read = (chunk) => {
      output += chunk;
      // The ports and the local CA (none with a certificate of its own) come before it.
      if (!/^Data folder: /m.test(output)) return;
      clearTimeout(timer);
      const http = /HTTP on (http:\/\/127\.0\.0\.1:\d+)/.exec(output);
      const grpc = /gRPC \(TLS\) on (localhost:\d+)/.exec(output);
      const ca = /^CA certificate: (.+)$/m.exec(output);
      if (!http || !grpc) reject(new Error(`no ports in the server's output:\n${output}`));
      else if (!ca) reject(new Error(`the server named no CA certificate for the plug-in to trust:\n${output}`));
      else resolve({ origin: http[1], service: { endpoint: grpc[1], caFile: ca[1] } });
    };
    child.stdout.on('data', read);
    child.stderr.on('data', read);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`server exited with ${code}:\n${output}`));
    });
  });
  return {
    origin,
    service,
    close: async () => {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await exited;
      }
      await rm(dataDir, { recursive: true, force: true });
    },
  };
}

async function json(origin, method, path, body, token) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(origin + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await response.text();
  return { status: response.status, body: text ? JSON.parse(text) : null };
}

/** Credentials that work on the backend: its demo account, or a fresh account. */
async function credentialsFor(origin) {
  const demo = await json(origin, 'GET', '/api/v1/demo-account');
  if (demo.status === 200) return { email: demo.body.email, password: demo.body.password, demo: true };
  const account = { email: `web-${randomBytes(6).toString('hex')}@vantrel.test`, password: randomBytes(12).toString('hex'), demo: false };
  const made = await json(origin, 'POST', '/api/v1/accounts', account);
  if (made.status !== 201 && made.status !== 200) throw new Error(`sign-up failed: ${made.status}`);
  return account;
}

/** @param {{ distDir: string }} options */
export async function startBackend({ distDir }) {
  const binary = process.env.VANTREL_SERVER;
  const server = binary ? await startRealServer(binary, distDir) : await startApiStandin({ distDir });
  const credentials = await credentialsFor(server.origin);
  const session = await json(server.origin, 'POST', '/api/v1/sessions', { email: credentials.email, password: credentials.password });
  /** A sample of a kind (the index-th, or the last there is), found through the API as the page would. */
  const sampleOf = async (kind, index = 0) => {
    const page = await json(server.origin, 'GET', `/api/v1/samples?kind=${kind}&limit=30`, undefined, session.body.accessToken);
    const items = page.body?.items ?? [];
    const sample = items[Math.min(index, items.length - 1)];
    if (!sample) throw new Error(`the backend has no ${kind}`);
    return sample;
  };
  /**
   * The first page of the catalogue, unfiltered, in the order the page shows it.
   * @returns {Promise<any[]>}
   */
  const catalogue = async () => {
    const page = await json(server.origin, 'GET', '/api/v1/samples?limit=30', undefined, session.body.accessToken);
    return page.body?.items ?? [];
  };
  /**
   * The sounds the backend lists as like a sample, nearest first; null from a service
   * without the route.
   * @returns {Promise<any[] | null>}
   */
  const similarTo = async (id, limit = 30) => {
    const answer = await json(server.origin, 'GET', `/api/v1/samples/${id}/similar?limit=${limit}`, undefined, session.body.accessToken);
    if (answer.status === 404) return null;
    if (answer.status !== 200) throw new Error(`similar sounds: ${answer.status}`);
    return answer.body.items;
  };
  /** A fresh plug-in token pair of the signed-in account, as the page asks for one. */
  const pluginTokens = async () => {
    const made = await json(server.origin, 'POST', '/api/v1/plugin-tokens', { client: 'browser-tests' }, session.body.accessToken);
    if (made.status !== 201) throw new Error(`no plug-in tokens: ${made.status}`);
    return { accessToken: made.body.accessToken, refreshToken: made.body.refreshToken };
  };
  return {
    kind: binary ? 'server' : 'stand-in',
    origin: server.origin,
    /** Where the plug-in finds the service: the real one's gRPC side, or its own scripted one. */
    service: server.service ?? 'scripted',
    credentials, sampleOf, catalogue, similarTo, pluginTokens, close: server.close,
  };
}
