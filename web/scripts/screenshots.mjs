// Writes PNGs of the editor's main states for a person to look at.
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { startApiStandin } from '../test/support/api-standin.mjs';
import { launchBrowser, openEditor, signIn } from '../test/support/editor.mjs';

const distDir = fileURLToPath(new URL('../dist', import.meta.url));
const outDir = process.argv[2] ?? fileURLToPath(new URL('../../build/screenshots', import.meta.url));
await mkdir(outDir, { recursive: true });

const backend = await startApiStandin({ distDir });
const credentials = { email: 'demo@vantrel.test', password: 'demo-password' };
const browser = await launchBrowser();
const sizes = [
  { suffix: '', viewport: { width: 800, height: 700 }, scale: 1 },
  { suffix: '-small', viewport: { width: 400, height: 560 }, scale: 1 },
  { suffix: '-2x', viewport: { width: 800, height: 700 }, scale: 2 },
];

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
    const editor = await openEditor(browser, backend, { viewport, scale, echoNotes: true });
    const { page } = editor;
    await page.getByRole('button', { name: 'Sign in', exact: true }).waitFor();
    await shot(page, 'signed-out');
    await signIn(page, credentials);
    await page.getByRole('listbox', { name: 'Samples' }).getByRole('option').first().waitFor();
    await shot(page, 'catalogue');
    await page.getByRole('option', { name: 'Dusty Break 92' }).click();
    await page.getByRole('group', { name: 'Slices', includeHidden: true }).waitFor({ state: 'attached' });
    editor.socket.send('note_on', { channel: 1, note: 62, velocity: 1 });
    await shot(page, 'loop-loaded', 'Sound');
    const browse = page.getByRole('tab', { name: 'Browse' });
    if (await browse.isVisible()) await browse.click();
    await page.getByRole('option', { name: 'Pad Swell C' }).click();
    const sound = page.getByRole('tab', { name: /^Sound/ });
    if (await sound.isVisible()) await sound.click();
    await page.locator('.sample-facts', { hasText: 'One-shot' }).waitFor();
    await page.getByRole('button', { name: 'Reverse' }).click();
    await shot(page, 'one-shot-loaded', 'Sound');
    await editor.close();
  }
} finally {
  await browser.close();
  await backend.close();
}
