// The plug-in's page socket as the page meets it, where the stand-in once answered
// otherwise: a fifth page is told 503 (the stand-in said 403), a config out of range
// comes back in range (the stand-in kept it), and a load with no tempo anywhere is
// refused (the stand-in loaded it).
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { RANGES } from '../../src/lib/ranges';
import { openEditor } from '../support/editor.mjs';
import { received } from '../support/plugin-host.mjs';
import { editorSession } from '../support/session.mjs';

type Plugin = Awaited<ReturnType<typeof openEditor>>['plugin'];

const session = editorSession();

interface Connection {
  socket: WebSocket;
  messages: Array<{ type: string; payload: any }>;
}

/** Another page's connection, from the page's origin unless told otherwise: open, or the HTTP status it was refused with. */
function connect(plugin: Plugin, { key = plugin.key, origin = session.backend.origin } = {}): Promise<Connection | number> {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(`ws://127.0.0.1:${plugin.port}/?key=${key}`, { origin });
    const messages: Connection['messages'] = [];
    socket.on('message', (data) => messages.push(JSON.parse(String(data))));
    socket.once('open', () => resolve({ socket, messages }));
    socket.once('unexpected-response', (request, response) => {
      socket.on('error', () => {});
      request.destroy();
      resolve(response.statusCode ?? 0);
    });
    socket.once('error', reject);
  });
}

async function opened(plugin: Plugin, options?: Parameters<typeof connect>[1]) {
  const connection = await connect(plugin, options);
  if (typeof connection === 'number') throw new Error(`refused with ${connection}`);
  return connection;
}

/** Sends the messages, then a ping; resolves with the state the plug-in answers it with. */
async function sendThenPing(connection: Connection, ...messages: object[]) {
  const before = connection.messages.length;
  for (const message of [...messages, { type: 'ping', payload: null }]) connection.socket.send(JSON.stringify(message));
  await expect.poll(() => connection.messages.slice(before).some((m) => m.type === 'config')).toBe(true);
  return connection.messages.slice(before).find((m) => m.type === 'config')!.payload;
}

const status = (page: Page) => page.getByRole('status').filter({ hasText: /Connect|Disconnect/ });

describe(`the plug-in's page socket against the ${process.env.VANTREL_SERVER ? 'service' : 'stand-in'}`, () => {
  it('lets in four pages holding the key from the page\'s origin: a fifth is told 503, a wrong key or origin 403', async () => {
    const { page, plugin } = await session.open();
    await expect.poll(() => status(page).textContent()).toBe('Connected');
    const others = [await opened(plugin), await opened(plugin), await opened(plugin)];
    const refusals: Array<[string, Parameters<typeof connect>[1], number]> = [
      ['a fifth page', {}, 503],
      ['a wrong key', { key: '0'.repeat(32) }, 403],
      ['another origin', { origin: 'http://127.0.0.1:1' }, 403],
    ];
    for (const [name, options, code] of refusals) expect(await connect(plugin, options), name).toBe(code);
    await expect.poll(() => plugin.lines(/^Refused a ui socket handshake: /)).toEqual([
      'Refused a ui socket handshake: 4 connections open',
      'Refused a ui socket handshake: wrong key',
      'Refused a ui socket handshake: wrong origin',
    ]);
    // A page that leaves frees its place.
    const leaving = others.pop()!;
    const left = new Promise((resolve) => leaving.socket.once('close', resolve));
    leaving.socket.close();
    await left;
    await expect.poll(async () => {
      const next = await connect(plugin);
      if (typeof next === 'number') return next;
      others.push(next);
      return 'open';
    }).toBe('open');
    for (const other of others) other.socket.close();
  });

  it('brings a config out of range into range, and the page shows it so', async () => {
    const loop = (await session.backend.catalogue()).filter((s) => s.kind === 'loop').sort((a, b) => a.durationSeconds - b.durationSeconds)[0];
    const { page, plugin } = await session.open();
    await plugin.tokens(await session.backend.pluginTokens());
    const other = await opened(plugin);
    other.socket.send(JSON.stringify({
      type: 'config',
      payload: {
        sampleId: loop.id, audioId: loop.audioId, attack: 99, release: -5, detune: 100, stretch: 0.01, reversed: false,
        loop: { bpm: 5000, sliceBeats: 1000 },
      },
    }));
    await plugin.waitForState((s) => !s.loading && s.config?.audioId === loop.audioId, 'the loop loaded');
    const state = await sendThenPing(other);
    const bounded = {
      attack: RANGES.envelopeMaxSeconds, release: 0, detune: RANGES.detuneMaxSemitones, stretch: RANGES.stretchMin,
      loop: { bpm: RANGES.tempoMaxBpm, sliceBeats: RANGES.sliceMaxBeats },
    };
    // Slices of 64 beats at 999 BPM: the whole loop is one.
    expect(state.config).toEqual({
      sampleId: loop.id, audioId: loop.audioId, reversed: false, ...bounded,
      sliceMode: 'beats', sensitivity: 50, markers: [], rootNote: 60, duration: expect.any(Number), slices: [0],
    });
    other.socket.close();
    // The editor's page hears of it on its next connection.
    await page.reload();
    const sound = page.getByRole('tab', { name: /^Sound/ });
    if (await sound.isVisible()) await sound.click();
    const shown = async () => Promise.all(['Attack', 'Release', 'Detune', 'Stretch', 'Tempo', 'Slice length']
      .map((name) => page.getByRole('slider', { name, exact: true }).getAttribute('aria-valuenow')));
    await expect.poll(shown).toEqual([bounded.attack, bounded.release, bounded.detune, bounded.stretch, bounded.loop.bpm, bounded.loop.sliceBeats].map(String));
  });

  it.each([
    ['its sample\'s tempo first', { bpm: 96 }, { bpm: 80 }, 96],
    ['its audio\'s tempo when the sample has none', {}, { bpm: 80 }, 80],
    ['nothing when neither has one: it is refused', {}, {}, null],
  ])('a load takes %s', async (_name, sampleTempo, audioTempo, bpm) => {
    const loop = await session.backend.sampleOf('loop');
    const { plugin } = await session.open();
    await plugin.tokens(await session.backend.pluginTokens());
    const other = await opened(plugin);
    const load = { type: 'load', payload: { sample: { id: loop.id, audioId: loop.audioId, ...sampleTempo }, audioInfo: { audio: audioTempo } } };
    // The state follows a load once its preparation has begun: a refused one never begins.
    if (bpm !== null) {
      other.socket.send(JSON.stringify(load));
      await plugin.waitForState((s) => !s.loading && s.config?.audioId === loop.audioId, 'the loop loaded');
    }
    const state = await sendThenPing(other, ...(bpm === null ? [load] : []));
    // The host's answer comes after every log line written before it.
    await plugin.state();
    if (bpm === null) {
      expect(state.config).toBeUndefined();
      expect(plugin.lines(/^Exception in ui socket server: /)).toEqual([expect.stringContaining("'bpm' not found")]);
      expect(plugin.count(/^Received load request/)).toBe(0);
    } else {
      expect(state.config).toMatchObject({ sampleId: loop.id, audioId: loop.audioId, loop: { bpm } });
    }
    expect(plugin.count(received('load'))).toBe(1);
    other.socket.close();
  });
});
