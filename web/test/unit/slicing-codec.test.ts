import { describe, expect, it } from 'vitest';
import type { Outgoing } from '../../src/lib/codec';
import { decode, decodeState, encode } from '../../src/lib/codec';

const base = { sampleId: 5, audioId: 'a', attack: 0, release: 0.01, detune: 0, stretch: 1, reversed: false, loop: { bpm: 120, sliceBeats: 1 } };
const read = { ...base, sampleId: '5' };
const stateOf = (config: object) => JSON.stringify({ loading: false, config });

describe('the slicing messages the page sends', () => {
  it.each<[string, Outgoing, string]>([
    ['slice mode', { type: 'slice_mode', payload: 'transients' }, '{"type":"slice_mode","payload":"transients"}'],
    ['sensitivity', { type: 'sensitivity', payload: 62.5 }, '{"type":"sensitivity","payload":62.5}'],
    ['the whole list of markers', { type: 'markers', payload: [0.25, 1.5] }, '{"type":"markers","payload":[0.25,1.5]}'],
    ['no markers at all', { type: 'markers', payload: [] }, '{"type":"markers","payload":[]}'],
    ['trim', { type: 'trim', payload: { start: 0.1, end: 0.8 } }, '{"type":"trim","payload":{"start":0.1,"end":0.8}}'],
    ['root note', { type: 'root_note', payload: 57 }, '{"type":"root_note","payload":57}'],
    ['a gesture of the sensitivity', { type: 'gesture', payload: { id: 'sensitivity', active: true } }, '{"type":"gesture","payload":{"id":"sensitivity","active":true}}'],
    ['load with the service\'s root note', { type: 'load', payload: { sample: { id: '7', audioId: 'b', bpm: 90 }, audioInfo: { audio: { bpm: 90 } }, rootNote: 62 } },
      '{"type":"load","payload":{"sample":{"id":7,"audioId":"b","bpm":90},"audioInfo":{"audio":{"bpm":90}},"rootNote":62}}'],
  ])('%s', (_name, message, text) => {
    expect(encode(message)).toBe(text);
  });
});

describe('the slicing in the state', () => {
  it('reads every new member', () => {
    const config = {
      ...base, sliceMode: 'manual', sensitivity: 50, markers: [0.5, 1.25], trim: { start: 0, end: 2 }, rootNote: 48,
      slices: [0, 0.5, 1.25], duration: 2,
    };
    expect(decodeState(stateOf(config))?.config).toEqual({ ...config, sampleId: '5' });
  });

  it('reads the state of an older plug-in, which has none of them', () => {
    expect(decodeState(stateOf(base))?.config).toEqual(read);
  });

  it('reads slices in either order, as a reversed sample may list them', () => {
    expect(decodeState(stateOf({ ...base, slices: [1.5, 1, 0], duration: 2 }))?.config?.slices).toEqual([1.5, 1, 0]);
  });

  it.each<[string, object]>([
    ['an unknown slice mode', { sliceMode: 'equal' }],
    ['a slice mode in the wrong case', { sliceMode: 'Manual' }],
    ['sensitivity above 100', { sensitivity: 100.5 }],
    ['sensitivity below 0', { sensitivity: -1 }],
    ['sensitivity as text', { sensitivity: '50' }],
    ['markers that are no list', { markers: 0.5 }],
    ['a marker that is no number', { markers: [0.5, '1'] }],
    ['a marker at 0', { markers: [0, 1] }],
    ['markers out of order', { markers: [1, 0.5] }],
    ['two markers at one place', { markers: [0.5, 0.5] }],
    ['a marker at the end of the audio', { markers: [0.5, 2], duration: 2 }],
    ['a marker past the end of the audio', { markers: [2.5], duration: 2 }],
    ['128 markers', { markers: Array.from({ length: 128 }, (_, i) => (i + 1) / 100) }],
    ['trim that ends where it starts', { trim: { start: 1, end: 1 } }],
    ['trim that ends before it starts', { trim: { start: 1, end: 0.5 } }],
    ['trim before the audio', { trim: { start: -0.1, end: 0.5 } }],
    ['trim past the end of the audio', { trim: { start: 0, end: 2.5 }, duration: 2 }],
    ['trim without an end', { trim: { start: 0 } }],
    ['a root note above 127', { rootNote: 128 }],
    ['a root note between keys', { rootNote: 60.5 }],
    ['a root note as a name', { rootNote: 'C4' }],
    ['slices that are no list', { slices: {} }],
    ['a slice past the end', { slices: [0, 3], duration: 2 }],
    ['a slice before the audio', { slices: [-1, 0] }],
    ['129 slices', { slices: Array.from({ length: 129 }, (_, i) => i / 100) }],
    ['a duration of nothing', { duration: 0 }],
    ['a duration as text', { duration: '2' }],
  ])('refuses a state with %s', (_name, extra) => {
    expect(decodeState(stateOf({ ...base, ...extra }))).toBeNull();
  });

  it('keeps 127 markers', () => {
    const markers = Array.from({ length: 127 }, (_, i) => (i + 1) / 100);
    expect(decodeState(stateOf({ ...base, markers, duration: 2 }))?.config?.markers).toEqual(markers);
  });
});

describe('decode onsets', () => {
  const onsets = (payload: unknown) => JSON.stringify({ type: 'onsets', payload });

  it('reads the onsets of an audio id', () => {
    const payload = { audioId: 'a-1', onsets: [{ time: 0, strength: 1 }, { time: 0.5, strength: 0.25 }] };
    expect(decode(onsets(payload))).toEqual({ type: 'onsets', payload });
  });

  it('reads an audio without onsets', () => {
    expect(decode(onsets({ audioId: 'a-1', onsets: [] }))).toEqual({ type: 'onsets', payload: { audioId: 'a-1', onsets: [] } });
  });

  it.each<[string, unknown]>([
    ['no payload', null],
    ['no audio id', { onsets: [] }],
    ['an empty audio id', { audioId: '', onsets: [] }],
    ['onsets that are no list', { audioId: 'a', onsets: { time: 0, strength: 1 } }],
    ['an onset without a strength', { audioId: 'a', onsets: [{ time: 0 }] }],
    ['a strength above 1', { audioId: 'a', onsets: [{ time: 0, strength: 1.5 }] }],
    ['a time before the audio', { audioId: 'a', onsets: [{ time: -1, strength: 0.5 }] }],
    ['a time that is no number', { audioId: 'a', onsets: [{ time: 'x', strength: 0.5 }] }],
    ['onsets out of order', { audioId: 'a', onsets: [{ time: 1, strength: 0.5 }, { time: 0.5, strength: 0.5 }] }],
    ['a runaway list', { audioId: 'a', onsets: Array.from({ length: 20_001 }, (_, i) => ({ time: i, strength: 0.5 })) }],
  ])('ignores %s', (_name, payload) => {
    expect(decode(onsets(payload))).toBeNull();
  });
});
