// The shared setup of the browser tests; apart from editor.mjs, which tools outside the
// test runner use too.
import { fileURLToPath } from 'node:url';
import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import { startBackend } from './backend.mjs';
import { launchBrowser, openEditor } from './editor.mjs';

/**
 * One service and one browser for a test file, with the editors its tests open: each is
 * checked for page problems and closed after its test.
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
  };
  beforeAll(async () => {
    session.backend = await startBackend({ distDir });
    session.browser = await launchBrowser();
  });
  afterAll(async () => {
    await session.browser?.close();
    await session.backend?.close();
  });
  afterEach(async () => {
    for (const editor of open.splice(0)) {
      expect(editor.problems).toEqual([]);
      await editor.close();
    }
  });
  return session;
}
