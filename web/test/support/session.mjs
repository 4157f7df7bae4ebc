// The shared setup of the browser tests; apart from editor.mjs, which tools outside the
// test runner use too.
import { fileURLToPath } from 'node:url';
import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import { startBackend } from './backend.mjs';
import { launchBrowser, openEditor, openEditorOnStandin } from './editor.mjs';
import { pageHostProgram } from './plugin-host.mjs';

/**
 * One service and one browser for a test file, with the editors its tests open: each is
 * checked for page problems and closed (its plug-in too) after its test.
 */
export function editorSession() {
  const distDir = fileURLToPath(new URL('../../dist', import.meta.url));
  const open = [];
  const session = {
    /** @type {Awaited<ReturnType<typeof startBackend>>} */
    backend: undefined,
    browser: undefined,
    /** @param {Parameters<typeof openEditor>[2]} options */
    async open(options = {}) {
      const opened = await openEditor(session.browser, session.backend, options);
      open.push(opened);
      return opened;
    },
    /** @param {Parameters<typeof openEditorOnStandin>[2]} options */
    async openOnStandin(options = {}) {
      const opened = await openEditorOnStandin(session.browser, session.backend, options);
      open.push(opened);
      return opened;
    },
  };
  beforeAll(async () => {
    // Fails every test of the file at once, saying how to build it, when it is missing.
    pageHostProgram();
    session.backend = await startBackend({ distDir });
    session.browser = await launchBrowser();
  });
  afterAll(async () => {
    await session.browser?.close();
    await session.backend?.close();
  });
  afterEach(async () => {
    const closing = open.splice(0);
    // Every one is closed, whatever another's end says.
    const closed = await Promise.allSettled(closing.map((editor) => editor.close()));
    for (const editor of closing) expect(editor.problems).toEqual([]);
    for (const result of closed) if (result.status === 'rejected') throw result.reason;
  });
  return session;
}
