// Opens the page the way the plug-in's editor does: at the address the real editor
// builds, talking to the real plug-in (plugin-host.mjs); or, for the few cases a real
// plug-in cannot show, to the socket stand-in.
import { randomBytes } from 'node:crypto';
import { chromium } from 'playwright-core';
import { received, startPluginHost } from './plugin-host.mjs';
import { startSocketStandin } from './socket-standin.mjs';

export const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';

export function launchBrowser() {
  // Root (as in CI) needs --no-sandbox; nothing but 127.0.0.1 pages are opened.
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox'] });
}

export function editorUrl(origin, port, key, state, host = 'DAW') {
  const query = new URLSearchParams({ port: String(port), sampler: JSON.stringify(state), version: '2.2.0', host });
  return `${origin}/connect?${query}#key=${key}`;
}

/**
 * A browser context and page that collects the page's script errors.
 * @param {import('playwright-core').Browser} browser
 */
async function newPage(browser, options) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1000, height: 720 },
    deviceScaleFactor: options.scale ?? 1,
    storageState: options.storage,
    // For tests that inject scripts (the accessibility audit); the page itself keeps its CSP.
    bypassCSP: options.bypassCSP ?? false,
  });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error' && !/Failed to load resource/.test(message.text())) problems.push(message.text());
  });
  await options.beforeGoto?.(page);
  return { context, page, problems };
}

/** The sample's settings as a saved state holds them right after it was loaded. */
export function loadedState(sample, sliceBeats = 4) {
  const config = { sampleId: sample.id, audioId: sample.audioId, attack: 0, release: 0.01, detune: 0, stretch: 1, reversed: false };
  return { config: sample.kind === 'loop' ? { ...config, loop: { bpm: sample.bpm, sliceBeats } } : config };
}

/**
 * Opens the page on the real plug-in. With `state`, the plug-in first restores it (a
 * project reopened) and, unless `ready` says otherwise, has the sample loaded.
 * @param {import('playwright-core').Browser} browser
 * @param {{ origin: string, service: any, pluginTokens: () => Promise<{ accessToken: string, refreshToken: string }> }} backend
 * @param {{ state?: { config?: object, player?: object }, ready?: (state: any) => boolean, service?: 'silent', viewport?: { width: number, height: number }, scale?: number, storage?: object, bypassCSP?: boolean, beforeGoto?: (page: import('playwright-core').Page) => Promise<void> }} [options]
 */
export async function openEditor(browser, backend, options = {}) {
  const plugin = await startPluginHost({ origin: backend.origin, service: options.service ?? backend.service });
  try {
    if (options.state) {
      // Signed in from an earlier session, so that it can fetch the sample.
      await plugin.tokens(await backend.pluginTokens());
      await plugin.restore(options.state);
      const audioId = options.state.config?.audioId;
      await plugin.waitForState(options.ready ?? ((s) => !s.loading && s.config?.audioId === audioId), 'the restored sample loaded');
    }
    const { context, page, problems } = await newPage(browser, options);
    // The address carries the state the plug-in has, as the editor's does.
    await page.goto(await plugin.address());
    return {
      page, plugin, context, problems,
      async close() {
        await context.close();
        await plugin.close();
      },
    };
  } catch (error) {
    await plugin.close().catch(() => {});
    throw error;
  }
}

/**
 * Opens the page on the socket stand-in, for what the real plug-in cannot show (see
 * socket-standin.mjs).
 * @param {import('playwright-core').Browser} browser
 * @param {{ origin: string }} backend
 * @param {{ state?: object, olderPlugin?: boolean, viewport?: { width: number, height: number }, scale?: number, storage?: object, bypassCSP?: boolean, beforeGoto?: (page: import('playwright-core').Page) => Promise<void> }} [options]
 */
export async function openEditorOnStandin(browser, backend, options = {}) {
  const key = randomBytes(16).toString('hex');
  const socket = await startSocketStandin({ key, origin: backend.origin, state: options.state ?? { loading: false }, olderPlugin: options.olderPlugin ?? false });
  const { context, page, problems } = await newPage(browser, options);
  await page.goto(editorUrl(backend.origin, socket.port, key, socket.state));
  return {
    page, socket, context, key, problems,
    async close() {
      await context.close();
      await socket.close();
    },
  };
}

/**
 * Waits until a message the stand-in recorded matches.
 * @param {{ messages: Array<{ type: string, payload: any, raw: string, connection: number }> }} socket
 * @param {(m: { type: string, payload: any, raw: string, connection: number }) => boolean} match
 */
export async function waitForMessage(socket, match, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const found = socket.messages.find(match);
    if (found) return found;
    if (Date.now() > deadline) throw new Error(`no such message; got ${socket.messages.map((m) => m.type).join(', ')}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

/**
 * Waits until the plug-in has taken in everything the page has sent and will send from
 * the timers it has set so far (the sliders' 30-a-second pace, Auto-preview's 150 ms),
 * and the host has seen what that did: a page timer set now fires after those, a note
 * it plays then is the page's last message, the socket hands messages on in order, and
 * a host command runs on the message thread after the moves posted there before it.
 * @param {import('playwright-core').Page} page
 * @param {Awaited<ReturnType<typeof startPluginHost>>} plugin
 */
export async function settled(page, plugin) {
  const before = plugin.count(received('note-off'));
  await page.evaluate(() => new Promise((resolve) => {
    setTimeout(() => {
      for (const type of ['keydown', 'keyup']) window.dispatchEvent(new KeyboardEvent(type, { code: 'KeyA' }));
      resolve(undefined);
    }, 200);
  }));
  await plugin.waitForLog(received('note-off'), { n: before + 1 });
  await plugin.state();
}

export async function signIn(page, credentials) {
  await page.getByLabel('Email').fill(credentials.email);
  await page.getByLabel('Password').fill(credentials.password);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.getByRole('button', { name: 'Sign out' }).waitFor();
}
