// Prints the page's budget figures: bundle size, first render, longest task under a
// flood of note reports. Figures only; nothing here fails.
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { startApiStandin } from '../test/support/api-standin.mjs';
import { launchBrowser, openEditorOnStandin } from '../test/support/editor.mjs';

const distDir = fileURLToPath(new URL('../dist', import.meta.url));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;

async function bundleSize() {
  const assets = `${distDir}/assets`;
  let raw = 0;
  let gzipped = 0;
  for (const name of await readdir(assets)) {
    if (!/\.(js|css)$/.test(name)) continue;
    const bytes = await readFile(`${assets}/${name}`);
    raw += bytes.length;
    gzipped += gzipSync(bytes, { level: 9 }).length;
  }
  return { raw, gzipped };
}

// The same kind of page at its smallest (same head and policy, one small script and one
// style sheet that put a line of text on screen), so the browser's and the machine's own
// share of the figure is measured in the same run.
async function referencePage() {
  const dir = await mkdtemp(join(tmpdir(), 'vantrel-budget-reference-'));
  const html = await readFile(`${distDir}/index.html`, 'utf8');
  await mkdir(`${dir}/assets`);
  await writeFile(`${dir}/index.html`, html
    .replace(/<script type="module"[^>]*><\/script>/, '<script type="module" crossorigin src="/assets/ref.js"></script>')
    .replace(/<link rel="stylesheet"[^>]*>/, '<link rel="stylesheet" crossorigin href="/assets/ref.css">'));
  await writeFile(`${dir}/assets/ref.js`,
    "document.getElementById('app').textContent = 'Vantrel'; performance.mark('vantrel-rendered');\n");
  await writeFile(`${dir}/assets/ref.css`, 'body { background: #16181c; color: #e6e6e6; font: 14px system-ui; }\n');
  return dir;
}

async function renderFigures(editor) {
  const figures = await editor.page.evaluate(() => ({
    rendered: performance.getEntriesByName('vantrel-rendered')[0]?.startTime ?? NaN,
    painted: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
    documentArrived: performance.getEntriesByType('navigation')[0]?.responseEnd ?? NaN,
  }));
  return { ...figures, own: figures.rendered - figures.documentArrived };
}

// Ours and the reference page taken in turns, so both meet the same load.
async function firstRender(browser, backend, reference, runs) {
  const ours = { rendered: [], painted: [], own: [] };
  const base = { rendered: [], painted: [], own: [] };
  for (let i = 0; i < runs; i++) {
    const editor = await openEditorOnStandin(browser, backend);
    await editor.page.getByRole('button', { name: 'C4', exact: true }).waitFor();
    await editor.page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0);
    const figures = await renderFigures(editor);
    await editor.close();
    const plain = await openEditorOnStandin(browser, reference);
    await plain.page.getByText('Vantrel', { exact: true }).waitFor();
    await plain.page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0);
    const plainFigures = await renderFigures(plain);
    await plain.close();
    for (const key of Object.keys(ours)) {
      ours[key].push(figures[key]);
      base[key].push(plainFigures[key]);
    }
  }
  const medians = (set) => Object.fromEntries(Object.entries(set).map(([key, values]) => [key, median(values)]));
  return { ours: medians(ours), reference: medians(base), runs };
}

async function noteFlood(browser, backend, seconds, perSecond) {
  // perSecond 0 measures the same page left idle, as a baseline for the machine's load.
  const editor = await openEditorOnStandin(browser, backend);
  const { page, socket } = editor;
  await page.evaluate(() => {
    const w = window;
    w.__tasks = [];
    w.__gaps = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) w.__tasks.push(entry.duration);
    }).observe({ entryTypes: ['longtask'] });
    let last = performance.now();
    const frame = (now) => {
      w.__gaps.push(now - last);
      last = now;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  await page.getByText('Connected', { exact: true }).waitFor();
  const held = [];
  let sent = 0;
  const tickMs = 10;
  const perTick = (perSecond * tickMs) / 1000;
  const started = Date.now();
  await new Promise((resolve) => {
    if (perSecond === 0) {
      setTimeout(resolve, seconds * 1000);
      return;
    }
    const timer = setInterval(() => {
      // Catch up by wall time so slow ticks do not lower the rate.
      const due = Math.min(perSecond * seconds, Math.floor(((Date.now() - started) / 1000) * perSecond));
      for (let i = 0; i < Math.max(perTick, due - sent) && sent < perSecond * seconds; i++, sent++) {
        if (held.length > 0 && (held.length > 24 || sent % 2 === 1)) {
          socket.send('note_off', held.shift());
        } else {
          const note = { channel: 1 + (sent % 16), note: 24 + ((sent * 7) % 84), velocity: 0.8 };
          held.push(note);
          socket.send('note_on', note);
        }
      }
      if (sent >= perSecond * seconds) {
        clearInterval(timer);
        resolve();
      }
    }, tickMs);
  });
  const elapsed = (Date.now() - started) / 1000;
  await page.waitForTimeout(200);
  const result = await page.evaluate(() => ({ tasks: window.__tasks, gaps: window.__gaps.slice(1) }));
  await editor.close();
  return {
    sent, rate: sent / elapsed,
    longTasks: result.tasks.length,
    longest: result.tasks.length ? Math.max(...result.tasks) : 0,
    worstFrameGap: Math.max(...result.gaps),
  };
}

const size = await bundleSize();
const backend = await startApiStandin({ distDir });
const referenceDir = await referencePage();
const reference = await startApiStandin({ distDir: referenceDir });
const browser = await launchBrowser();
try {
  const render = await firstRender(browser, backend, reference, 9);
  const flood = await noteFlood(browser, backend, 10, 1000);
  const idle = await noteFlood(browser, backend, 5, 0);
  console.log(`Load average during the run: ${loadavg().map((l) => l.toFixed(2)).join(' ')} on ${cpus().length} cores`);
  console.log(`JS+CSS gzipped: ${(size.gzipped / 1024).toFixed(1)} KiB (${(size.raw / 1024).toFixed(1)} KiB raw; budget 150 KB)`);
  const { ours, reference: plain } = render;
  console.log(`First render of /connect (median of ${render.runs}; budget 500 ms): ${ms(ours.rendered)} to the app's first render, ${ms(ours.painted)} to first contentful paint; the page's own part, from the document's arrival to the render: ${ms(ours.own)}`);
  console.log(`Reference page of the same shape with one line of text, same runs: ${ms(plain.rendered)} to its render, ${ms(plain.painted)} to first contentful paint, its own part ${ms(plain.own)}`);
  console.log(`Ratio ours / reference: first render ${(ours.rendered / plain.rendered).toFixed(2)}, first contentful paint ${(ours.painted / plain.painted).toFixed(2)}; the page adds ${ms(ours.painted - plain.painted)} to the first paint`);
  console.log(`Note flood: ${flood.sent} note reports in 10 s (${flood.rate.toFixed(0)}/s): longest main-thread task ${flood.longTasks ? ms(flood.longest) : 'none over 50 ms'} (${flood.longTasks} long tasks; budget 50 ms); worst gap between frames ${ms(flood.worstFrameGap)}`);
  console.log(`Idle baseline, same page for 5 s without notes: longest task ${idle.longTasks ? ms(idle.longest) : 'none over 50 ms'} (${idle.longTasks} long tasks); worst gap between frames ${ms(idle.worstFrameGap)}`);
} finally {
  await browser.close();
  await backend.close();
  await reference.close();
  await rm(referenceDir, { recursive: true, force: true });
}
