// Opens the page the way the plug-in's editor does, against a socket stand-in.
import { randomBytes } from 'node:crypto';
import { chromium } from 'playwright-core';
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
 * @param {import('playwright-core').Browser} browser
 * @param {{ origin: string }} backend
 * @param {{ state?: object, echoNotes?: boolean, olderPlugin?: boolean, viewport?: { width: number, height: number }, scale?: number, storage?: object, preview?: { loadMs?: number, playMs?: number }, bypassCSP?: boolean, beforeGoto?: (page: import('playwright-core').Page) => Promise<void> }} [options]
 */
export async function openEditor(browser, backend, options = {}) {
  const key = randomBytes(16).toString('hex');
  const state = options.state ?? { loading: false };
  const socket = await startSocketStandin({ key, origin: backend.origin, state, echoNotes: options.echoNotes ?? false, olderPlugin: options.olderPlugin ?? false, preview: options.preview });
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
  // The address carries the state the plug-in has, as the editor's would.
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
 * Waits until a recorded socket message matches.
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

export async function signIn(page, credentials) {
  await page.getByLabel('Email').fill(credentials.email);
  await page.getByLabel('Password').fill(credentials.password);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.getByRole('button', { name: 'Sign out' }).waitFor();
}
