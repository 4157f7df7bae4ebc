// Writes PNGs of the editor's main states for a person to look at.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { startBackend } from '../test/support/backend.mjs';
import { launchBrowser, loadedState, openEditor, signIn } from '../test/support/editor.mjs';
import { startPluginHost } from '../test/support/plugin-host.mjs';

const distDir = fileURLToPath(new URL('../dist', import.meta.url));
const outDir = process.argv[2] ?? fileURLToPath(new URL('../../build/screenshots', import.meta.url));
await mkdir(outDir, { recursive: true });

// The real plug-in (VANTREL_PAGE_HOST) with the stand-in API, or with the real service
// when VANTREL_SERVER names its binary.
const backend = await startBackend({ distDir });
const { credentials } = backend;
const loop = await backend.sampleOf('loop');
const oneShot = await backend.sampleOf('oneshot', 2);
const browser = await launchBrowser();
const sizes = [
  { suffix: '', viewport: { width: 800, height: 700 }, scale: 1 },
  { suffix: '-small', viewport: { width: 400, height: 560 }, scale: 1 },
  { suffix: '-2x', viewport: { width: 800, height: 700 }, scale: 2 },
];

// The same page in WebKitGTK, the engine the plug-in's editor uses, when this machine
// has its Python bindings (Debian: python3-gi, gir1.2-webkit2-4.0) and xvfb-run.
async function webkitShot() {
  if (!existsSync('/usr/bin/python3') || !existsSync('/usr/bin/xvfb-run')) {
    console.log('WebKitGTK screenshot skipped: /usr/bin/python3 or xvfb-run missing');
    return;
  }
  const webkitBackend = backend;
  {
    const session = await (await fetch(`${webkitBackend.origin}/api/v1/sessions`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(credentials),
    })).json();
    const plugin = await startPluginHost({ origin: webkitBackend.origin, service: webkitBackend.service });
    await plugin.tokens(await webkitBackend.pluginTokens());
    await plugin.restore(loadedState(loop));
    await plugin.waitForState((s) => !s.loading && s.config?.audioId === loop.audioId, 'the loop loaded');
    const address = await plugin.address();
    const path = `${outDir}/webkitgtk-loop-loaded.png`;
    const seed = `localStorage.setItem('vantrel.refreshToken', ${JSON.stringify(session.refreshToken)}); localStorage.setItem('vantrel.email', ${JSON.stringify(credentials.email)});`;
    // Not spawnSync: the stand-ins in this process must keep answering meanwhile.
    const run = await new Promise((resolve) => {
      const child = spawn('xvfb-run', ['-a', '/usr/bin/python3', '-W', 'ignore::DeprecationWarning', fileURLToPath(new URL('webkit-shot.py', import.meta.url)),
        address, path, '800', '700', seed]);
      const result = { stdout: '', stderr: '', status: null };
      child.stdout.on('data', (d) => { result.stdout += d; });
      child.stderr.on('data', (d) => { result.stderr += d; });
      child.on('close', (code) => resolve({ ...result, status: code }));
    });
    const types = [...new Set(plugin.lines(/^Received message of type /).map((line) => line.slice(26, -1)))].join(', ');
    console.log(run.status === 0 ? path : `WebKitGTK run failed (${run.status}): ${run.stdout}${run.stderr.split('\n').slice(-5).join('\n')}`);
    console.log(`WebKitGTK: page said ${run.stdout.trim()}; the plug-in got: ${types || 'nothing'}`);
    await plugin.close();
  }
}

try {
  for (const { suffix, viewport, scale } of sizes) {
    const shot = async (page, name, tab = 'Browse') => {
      const tabButton = page.getByRole('tab', { name: new RegExp(`^${tab}`) });
      if (await tabButton.isVisible()) await tabButton.click();
      await page.waitForTimeout(300);
      const path = `${outDir}/${name}${suffix}.png`;
      await page.screenshot({ path });
      console.log(path);
    };
    const editor = await openEditor(browser, backend, { viewport, scale });
    const { page } = editor;
    await page.getByRole('button', { name: 'Sign in', exact: true }).waitFor();
    await shot(page, 'signed-out');
    await signIn(page, credentials);
    await page.getByRole('grid', { name: 'Samples' }).getByRole('row').first().waitFor();
    await shot(page, 'catalogue');
    await page.getByRole('row', { name: loop.name, exact: true }).click();
    await page.getByRole('group', { name: 'Slices', includeHidden: true }).waitFor({ state: 'attached' });
    // The host plays D4, which the page lights.
    await editor.plugin.noteOn(62);
    await shot(page, 'loop-loaded', 'Sound');
    const browse = page.getByRole('tab', { name: 'Browse' });
    if (await browse.isVisible()) await browse.click();
    await page.getByRole('row', { name: oneShot.name, exact: true }).click();
    const sound = page.getByRole('tab', { name: /^Sound/ });
    if (await sound.isVisible()) await sound.click();
    await page.locator('.sample-facts', { hasText: 'One-shot' }).waitFor();
    await page.getByRole('button', { name: 'Reverse' }).click();
    await shot(page, 'one-shot-loaded', 'Sound');
    await editor.close();
  }
  await webkitShot();
} finally {
  await browser.close();
  await backend.close();
}
