import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { loadedState, openEditor, signIn } from '../support/editor.mjs';
import { received } from '../support/plugin-host.mjs';
import { editorSession } from '../support/session.mjs';

type Editor = Awaited<ReturnType<typeof openEditor>>;
type Backend = typeof session.backend;

const session = editorSession();
const axePath = createRequire(import.meta.url).resolve('axe-core');

/** Every axe violation on the page as "rule (impact): targets", so a failure reads at a glance. */
async function audit(page: Page): Promise<string[]> {
  await page.addScriptTag({ path: axePath });
  const violations = await page.evaluate(async () => {
    const found = await (window as unknown as { axe: typeof import('axe-core') }).axe.run(document);
    return found.violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.map((n) => n.target.join(' ')) }));
  });
  return violations.map((v) => `${v.id} (${v.impact}): ${v.targets.join(', ')}`);
}

const samples = (page: Page) => page.getByRole('grid', { name: 'Samples' });

/** Signed in, with the catalogue listed. */
async function listed(page: Page, backend: Backend) {
  await signIn(page, backend.credentials);
  await samples(page).getByRole('row').first().waitFor();
}

/** Signed in, with the catalogue listed and the page's tokens in the plug-in. */
async function browsing(editor: Editor, backend: Backend) {
  await listed(editor.page, backend);
  await editor.plugin.waitForLog(received('tokens'));
}

const loaded = async (backend: Backend, kind: 'loop' | 'oneshot') => loadedState(await backend.sampleOf(kind), 1);

/** A wait for the page to have shown the loaded sample by its catalogue name. */
async function showsLoaded(editor: Editor, backend: Backend, kind: 'loop' | 'oneshot') {
  const sample = await backend.sampleOf(kind);
  await editor.page.getByRole('heading', { name: sample.name, exact: true }).waitFor();
}

interface State {
  viewport?: { width: number; height: number };
  state?: (backend: Backend) => Promise<{ config?: object }>;
  reach(editor: Editor, backend: Backend): Promise<void>;
}

const NARROW = { width: 400, height: 560 };

const states: Array<[string, State]> = [
  ['signed out', { reach: ({ page }) => page.getByRole('button', { name: 'Sign in', exact: true }).waitFor() }],
  ['the catalogue', { reach: browsing }],
  ['a loop loaded', {
    state: (backend) => loaded(backend, 'loop'),
    async reach(editor, backend) {
      await browsing(editor, backend);
      await showsLoaded(editor, backend, 'loop');
      await editor.page.getByRole('group', { name: 'Slices' }).getByRole('button').first().waitFor();
    },
  }],
  ['a one-shot loaded', {
    state: (backend) => loaded(backend, 'oneshot'),
    async reach(editor, backend) {
      await browsing(editor, backend);
      await showsLoaded(editor, backend, 'oneshot');
    },
  }],
  ['a preview playing', {
    async reach(editor, backend) {
      await browsing(editor, backend);
      // With the host rendering nothing, it sounds until stopped.
      await editor.plugin.audio(false);
      await samples(editor.page).getByRole('button', { name: /^Preview / }).first().click();
      await expect.poll(() => editor.page.locator('.row-play.playing').count()).toBe(1);
    },
  }],
  ['a preview failed', {
    async reach(editor, backend) {
      await browsing(editor, backend);
      await editor.plugin.refusedTokens();
      await samples(editor.page).getByRole('button', { name: /^Preview / }).first().click();
      await samples(editor.page).getByText(/^Preview failed/).waitFor();
    },
  }],
  ['the sounds like a sample', {
    async reach(editor, backend) {
      await browsing(editor, backend);
      await samples(editor.page).getByRole('button', { name: /^More like / }).first().click();
      await editor.page.getByRole('button', { name: 'Back to search', exact: true }).waitFor();
      await expect.poll(() => editor.page.locator('.catalogue .list-status').textContent()).not.toMatch(/searching/);
    },
  }],
  ['narrow, signed out', { viewport: NARROW, reach: ({ page }) => page.getByRole('button', { name: 'Sign in', exact: true }).waitFor() }],
  ['narrow, the catalogue', { viewport: NARROW, reach: browsing }],
  ['narrow, a loop on the Sound tab', {
    viewport: NARROW,
    state: (backend) => loaded(backend, 'loop'),
    async reach(editor, backend) {
      await browsing(editor, backend);
      await editor.page.getByRole('tab', { name: /^Sound/ }).click();
      await showsLoaded(editor, backend, 'loop');
    },
  }],
];

describe(`accessibility against the ${process.env.VANTREL_SERVER ? 'service' : 'stand-in'}`, () => {
  it.each(states)('axe finds no violation: %s', async (name, { viewport, state, reach }) => {
    const backend = session.backend;
    // Only the test browser lets the audit's script past the page's CSP.
    const editor = await session.open({ viewport, state: state && (await state(backend)), bypassCSP: true });
    await editor.plugin.waitForLog(received('ping'));
    await reach(editor, backend);
    expect(await audit(editor.page), name).toEqual([]);
  });
});

// The slicing controls, until the real plug-in reports them, on the stand-in's plug-in
// that does (see socket-standin.mjs).
const loopWith = (slicing: object) => ({
  loading: false,
  config: {
    sampleId: 102, audioId: 'a-102', attack: 0, release: 0.01, detune: 0, stretch: 1, reversed: false,
    loop: { bpm: 120, sliceBeats: 1 }, sensitivity: 50, duration: 8, ...slicing,
  },
});
const slicingStates: Array<[string, object, string]> = [
  ['a loop cut at markers', loopWith({ sliceMode: 'manual', markers: [2, 4], slices: [0, 2, 4] }), 'Marker 1 of 2'],
  ['a loop cut at its hits', loopWith({ sliceMode: 'transients', slices: [0, 0.5, 3.25] }), 'Sensitivity'],
  ['a one-shot trimmed, with its root note', {
    loading: false,
    config: {
      sampleId: 105, audioId: 'a-105', attack: 0, release: 0.01, detune: 0, stretch: 1, reversed: false,
      sliceMode: 'beats', trim: { start: 0.5, end: 3.5 }, rootNote: 48, duration: 4.2,
    },
  }, 'Trim start'],
];

describe('accessibility of the slicing controls against the stand-in', () => {
  it.each(slicingStates)('axe finds no violation: %s', async (name, state, control) => {
    const editor = await session.openOnStandin({ state, bypassCSP: true });
    await listed(editor.page, session.backend);
    editor.socket.send('onsets', { audioId: 'a-102', onsets: [{ time: 0.5, strength: 0.9 }, { time: 3.25, strength: 0.8 }] });
    await editor.page.getByRole('slider', { name: control, exact: true }).waitFor();
    expect(await audit(editor.page), name).toEqual([]);
  });
});
