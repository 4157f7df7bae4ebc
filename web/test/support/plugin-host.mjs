// The real plug-in for the browser tests: tests/e2e/page_host.cpp, built with the C++
// tests, hosts a processor and its editor's page socket on loopback (key, origin and
// limits are the plug-in's own) and takes a host's commands on its standard input.
// VANTREL_PAGE_HOST names it; scripts/test-web sets it to the build's copy.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const HANG_GUARD_MS = 20_000;

/** The program, or an error that says how to get it. */
export function pageHostProgram() {
  const program = process.env.VANTREL_PAGE_HOST;
  if (!program) {
    throw new Error('VANTREL_PAGE_HOST is not set: the browser tests drive the real plug-in through '
      + 'build/tests/e2e/page_host; run them with scripts/test-web, or build it '
      + '(cmake --build build --target page_host) and set VANTREL_PAGE_HOST to it');
  }
  if (!existsSync(program)) {
    throw new Error(`VANTREL_PAGE_HOST names ${program}, which does not exist: build it with `
      + 'cmake --build build --target page_host');
  }
  return program;
}

/** Polls `check` until it returns something other than undefined, or fails with `describe()`. */
async function until(check, describe, timeoutMs = HANG_GUARD_MS) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const found = await check();
    if (found !== undefined) return found;
    if (Date.now() > deadline) throw new Error(describe());
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

/**
 * Starts the plug-in for a page served from `origin`.
 * @param {{ origin: string, service?: 'scripted' | 'silent' | { endpoint: string, caFile: string } }} options
 *   `scripted` (the default) is an in-process service that hands out one short tone for
 *   every audio id; `silent` one that never answers; or the real service's gRPC side.
 */
export async function startPluginHost({ origin, service = 'scripted' }) {
  const program = pageHostProgram();
  const folder = await mkdtemp(join(tmpdir(), 'vantrel-page-host-'));
  const where = typeof service === 'string' ? ['--service', service] : ['--service', service.endpoint, '--ca', service.caFile];
  const child = spawn(program, ['--origin', origin, '--folder', folder, ...where], { stdio: ['pipe', 'pipe', 'pipe'] });
  /** The plug-in's own log lines. */
  const log = [];
  /** What the host saw of the plug-in: "note-on 16 60", "gesture-begin gain", "parameter gain -12", "opened URL". */
  const events = [];
  const replies = new Map();
  let address;
  let stderr = '';
  let exited = null;
  let partial = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    partial += chunk;
    const lines = partial.split('\n');
    partial = lines.pop();
    for (const line of lines) {
      if (!line.startsWith('host: ')) {
        log.push(line);
        continue;
      }
      const said = line.slice(6);
      const reply = /^reply (\d+) (.*)$/.exec(said);
      if (reply) replies.set(Number(reply[1]), JSON.parse(reply[2]));
      else if (said.startsWith('address ')) address = said.slice(8);
      else events.push(said);
    }
  });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const ended = new Promise((resolve) => child.once('exit', (code, signal) => {
    exited = signal ?? code;
    resolve();
  }));
  const tail = () => `page_host (exit ${exited}):\n${[...log.slice(-30), stderr].join('\n')}`;

  let nextId = 1;
  /** Runs a host command and resolves with its answer, which comes after every log line written before it. */
  const command = async (name, ...args) => {
    const id = nextId++;
    child.stdin.write(`${id} ${[name, ...args].join(' ')}\n`);
    const reply = await until(() => (replies.has(id) || exited !== null ? replies.get(id) ?? null : undefined),
      () => `no answer to "${name}" from ${tail()}`);
    replies.delete(id);
    if (reply === null || reply.error) throw new Error(`"${name}" failed: ${reply?.error ?? tail()}`);
    return reply;
  };

  try {
    await until(() => (address ?? (exited !== null ? null : undefined)), () => `no address from ${tail()}`);
    if (!address) throw new Error(`the plug-in did not start: ${tail()}`);
  } catch (error) {
    child.kill('SIGKILL');
    await ended;
    await rm(folder, { recursive: true, force: true });
    throw error;
  }

  const count = (pattern, from = 0) => log.slice(from).filter((line) => pattern.test(line)).length;
  const host = {
    get port() { return Number(new URL(address).searchParams.get('port')); },
    get key() { return new URLSearchParams(new URL(address).hash.slice(1)).get('key'); },
    log,
    events,
    command,
    /** The editor's page address, carrying the state the plug-in has now. */
    address: async () => (await command('address')).address,
    /** The state as the plug-in reports it to the page. */
    state: () => command('state'),
    /**
     * Waits until the state satisfies `wanted`; returns it.
     * @param {(state: any) => boolean} wanted
     */
    waitForState: (wanted, what = 'the wanted state') => {
      let last;
      return until(async () => {
        last = await command('state');
        return wanted(last) ? last : undefined;
      }, () => `the plug-in never reached ${what}; its state: ${JSON.stringify(last)}\n${tail()}`);
    },
    /** Restores a saved state holding a sample's settings and the player's, as a host does with a project. */
    restore: (state) => command('restore', JSON.stringify(state)),
    /** The state as the host saves it with a project: opaque text for `reopen`. */
    save: async () => (await command('save')).saved,
    /** Gives the plug-in a state `save` returned, as a host does on opening the project. */
    reopen: (saved) => command('reopen', saved),
    /** The host automates player settings, given in the page's form. */
    automate: (player) => command('player', JSON.stringify(player)),
    tokens: ({ accessToken, refreshToken }) => command('tokens', accessToken, refreshToken),
    refusedTokens: () => command('refused-tokens'),
    auth: () => command('auth'),
    noteOn: (note) => command('note-on', note),
    noteOff: (note) => command('note-off', note),
    /** Stops or resumes the host's audio thread: a preview stays sounding while it is stopped. */
    audio: (on) => command('audio', on ? 'on' : 'off'),
    /** Breaks every page connection as a failing network would; the socket keeps listening. */
    drop: () => command('drop'),
    /** How many of the plug-in's log lines from index `from` on match. */
    count,
    /** The log lines matching, from index `from` on. */
    lines: (pattern, from = 0) => log.slice(from).filter((line) => pattern.test(line)),
    /** Waits until `n` log lines from index `from` on match; returns the last of them. */
    waitForLog: (pattern, { n = 1, from = 0 } = {}) => until(
      () => (count(pattern, from) >= n ? log.slice(from).filter((line) => pattern.test(line))[n - 1] : undefined),
      () => `the plug-in never logged ${n} × ${pattern}\n${tail()}`),
    /** Waits until the host has seen an event matching; returns it. */
    waitForEvent: (pattern, from = 0) => until(() => events.slice(from).find((e) => pattern.test(e)),
      () => `the host never saw ${pattern}; it saw: ${events.slice(from).join(', ')}\n${tail()}`),
    async close() {
      if (exited === null) {
        child.stdin.end();
        const guard = setTimeout(() => child.kill('SIGKILL'), HANG_GUARD_MS);
        await ended;
        clearTimeout(guard);
      }
      await rm(folder, { recursive: true, force: true });
      if (exited !== 0) throw new Error(`the plug-in did not end cleanly: ${tail()}`);
    },
  };
  return host;
}

/** Pattern for the line the plug-in logs on receiving a page message of this type. */
export const received = (type) => new RegExp(`^Received message of type \\[${type.replace(/[-[\]]/g, '\\$&')}\\]$`);
