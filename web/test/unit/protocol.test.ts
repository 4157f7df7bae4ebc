import { describe, expect, it } from 'vitest';
import type { Outgoing } from '../../src/lib/codec';
import { encode, PROTOCOL, RECEIVED, SENT } from '../../src/lib/codec';

// The plug-in's message table is checked against the same file; a message added, dropped
// or changed on one side only fails here or there.
const toPlugin = PROTOCOL.filter((message) => message.direction === 'to-plugin');
const toPage = PROTOCOL.filter((message) => message.direction === 'to-page');

/** One message of every type the page sends, with every field it may carry. */
const examples: { [T in Outgoing['type']]: Outgoing & { type: T } } = {
  ping: { type: 'ping', payload: null },
  load: { type: 'load', payload: { sample: { id: '1', audioId: 'a', bpm: 92 }, audioInfo: { audio: { bpm: 92 } }, rootNote: 57 } },
  config: {
    type: 'config',
    payload: { sampleId: '1', audioId: 'a', attack: 0, release: 0, detune: 0, stretch: 1, reversed: false, loop: { bpm: 92, sliceBeats: 4 } },
  },
  bpm: { type: 'bpm', payload: 92 },
  slice: { type: 'slice', payload: 2 },
  attack: { type: 'attack', payload: 1 },
  release: { type: 'release', payload: 1 },
  detune: { type: 'detune', payload: -3 },
  stretch: { type: 'stretch', payload: 1.5 },
  reverse: { type: 'reverse', payload: true },
  gain: { type: 'gain', payload: -6 },
  velocity: { type: 'velocity', payload: 50 },
  'play-mode': { type: 'play-mode', payload: 'to-end' },
  'slice-voices': { type: 'slice-voices', payload: 'mono' },
  quality: { type: 'quality', payload: 'high' },
  gesture: { type: 'gesture', payload: { id: 'gain', active: true } },
  tokens: { type: 'tokens', payload: { accessToken: 'a', refreshToken: 'r' } },
  'note-on': { type: 'note-on', payload: 60 },
  'note-off': { type: 'note-off', payload: 60 },
  link: { type: 'link', payload: 'https://a.test/' },
  preview: { type: 'preview', payload: { audioId: 'a', bpm: 92, gainDb: -6 } },
  'preview-stop': { type: 'preview-stop', payload: null },
  'save-midi': { type: 'save-midi', payload: { name: 'Break 96' } },
  'save-audio': { type: 'save-audio', payload: { name: 'Break 96' } },
  'choose-folder': { type: 'choose-folder', payload: null },
  'save-folder': { type: 'save-folder', payload: null },
  slice_mode: { type: 'slice_mode', payload: 'manual' },
  sensitivity: { type: 'sensitivity', payload: 50 },
  markers: { type: 'markers', payload: [0.5, 1] },
  trim: { type: 'trim', payload: { start: 0, end: 1 } },
  root_note: { type: 'root_note', payload: 60 },
};

function kindOf(payload: unknown): string {
  if (payload === null || payload === undefined) return 'none';
  if (Array.isArray(payload)) return 'array';
  return typeof payload === 'object' ? 'object' : typeof payload;
}

describe('the shared message file', () => {
  it('lists the types the page sends, with their payloads', () => {
    const listed = toPlugin.map((message) => [message.type, message.payload]).sort();
    expect(Object.entries(SENT).sort()).toEqual(listed);
  });

  it('lists the types the page reads', () => {
    expect([...RECEIVED.keys()].sort()).toEqual(toPage.map((message) => message.type).sort());
  });

  it.each(toPlugin.map((message) => [message.type, message] as const))('declares what %s carries', (type, message) => {
    const example = examples[type as Outgoing['type']];
    expect(example, `no example of ${type}`).toBeDefined();
    const payload: unknown = JSON.parse(encode(example)).payload;
    expect(kindOf(payload)).toBe(message.payload);
    const fields = message.fields ?? [];
    const sent = typeof payload === 'object' && payload !== null && !Array.isArray(payload) ? Object.keys(payload) : [];
    expect(sent.sort()).toEqual(fields.map((field) => field.replace(/\?$/, '')).sort());
  });
});
