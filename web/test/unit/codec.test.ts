import { describe, expect, it } from 'vitest';
import type { Outgoing } from '../../src/lib/codec';
import { decode, decodeState, DEFAULT_PLAYER, encode, PREVIEW_REASON_MAX, readPlayer, sameSetting } from '../../src/lib/codec';
import { formatBeats, formatNumber, formatSeconds, formatSemitones } from '../../src/lib/format';

const config = { sampleId: '18446744073709551615', audioId: 'x', attack: 0, release: 0.01, detune: 0, stretch: 1, reversed: false };

describe('encode', () => {
  it.each<[string, Outgoing, string]>([
    ['ping', { type: 'ping', payload: null }, '{"type":"ping","payload":null}'],
    ['note-on', { type: 'note-on', payload: 60 }, '{"type":"note-on","payload":60}'],
    ['reverse', { type: 'reverse', payload: true }, '{"type":"reverse","payload":true}'],
    ['link', { type: 'link', payload: 'https://a.test/"x"' }, '{"type":"link","payload":"https://a.test/\\"x\\""}'],
    ['load with a bare uint64 id', { type: 'load', payload: { sample: { id: '9007199254740993', audioId: 'a', bpm: 92 }, audioInfo: { audio: { bpm: 92 } } } },
      '{"type":"load","payload":{"sample":{"id":9007199254740993,"audioId":"a","bpm":92},"audioInfo":{"audio":{"bpm":92}}}}'],
    ['config without loop', { type: 'config', payload: config },
      '{"type":"config","payload":{"sampleId":18446744073709551615,"audioId":"x","attack":0,"release":0.01,"detune":0,"stretch":1,"reversed":false}}'],
    ['gain at silence', { type: 'gain', payload: -60 }, '{"type":"gain","payload":-60}'],
    ['gain in tenths', { type: 'gain', payload: 3.5 }, '{"type":"gain","payload":3.5}'],
    ['velocity', { type: 'velocity', payload: 42 }, '{"type":"velocity","payload":42}'],
    ['play mode', { type: 'play-mode', payload: 'to-end' }, '{"type":"play-mode","payload":"to-end"}'],
    ['slice voices', { type: 'slice-voices', payload: 'mono' }, '{"type":"slice-voices","payload":"mono"}'],
    ['quality', { type: 'quality', payload: 'high' }, '{"type":"quality","payload":"high"}'],
    ['gesture start', { type: 'gesture', payload: { id: 'gain', active: true } }, '{"type":"gesture","payload":{"id":"gain","active":true}}'],
    // "id" is also the key of bare numeric sample ids; a parameter ID must stay a string.
    ['gesture end', { type: 'gesture', payload: { id: 'slice_length', active: false } }, '{"type":"gesture","payload":{"id":"slice_length","active":false}}'],
    ['preview of a loop', { type: 'preview', payload: { audioId: 'a-1', bpm: 92.5 } }, '{"type":"preview","payload":{"audioId":"a-1","bpm":92.5}}'],
    // A one-shot has no tempo: the member is absent, not null.
    ['preview of a one-shot', { type: 'preview', payload: { audioId: 'a-2' } }, '{"type":"preview","payload":{"audioId":"a-2"}}'],
    ['preview of a numeric-looking audio id', { type: 'preview', payload: { audioId: '123' } }, '{"type":"preview","payload":{"audioId":"123"}}'],
    ['preview-stop', { type: 'preview-stop', payload: null }, '{"type":"preview-stop","payload":null}'],
  ])('%s', (_name, message, text) => {
    expect(encode(message)).toBe(text);
  });

  it('leaves an audio id that looks like a number quoted', () => {
    expect(encode({ type: 'config', payload: { ...config, audioId: '123' } })).toContain('"audioId":"123"');
  });
});

describe('decode', () => {
  const state = '{"loading":true,"config":{"sampleId":18446744073709551615,"audioId":"a","attack":0.0,"release":0.009999999776482582,"detune":-12.0,"stretch":1.0,"reversed":true,"loop":{"bpm":92.0,"sliceBeats":0.25}}}';
  it.each([
    ['config with a big id', `{"type":"config","payload":${state}}`, {
      type: 'config', payload: { loading: true, config: { sampleId: '18446744073709551615', audioId: 'a', attack: 0, release: 0.009999999776482582, detune: -12, stretch: 1, reversed: true, loop: { bpm: 92, sliceBeats: 0.25 } } },
    }],
    ['config with nothing loaded', '{"type":"config","payload":{"loading":false}}', { type: 'config', payload: { loading: false } }],
    ['note_on with tempo', '{"type":"note_on","payload":{"channel":16,"note":60,"velocity":1.0,"bpm":120.0}}',
      { type: 'note', payload: { on: true, channel: 16, note: 60, velocity: 1, bpm: 120 } }],
    ['note_off', '{"type":"note_off","payload":{"channel":1,"note":0,"velocity":0.5}}',
      { type: 'note', payload: { on: false, channel: 1, note: 0, velocity: 0.5 } }],
  ])('%s', (_name, text, expected) => {
    expect(decode(text)).toEqual(expected);
  });

  it.each([
    ['not JSON', 'nope'], ['array', '[]'], ['no type', '{"payload":1}'], ['unknown type', '{"type":"x","payload":1}'],
    ['note out of range', '{"type":"note_on","payload":{"channel":1,"note":128,"velocity":1}}'],
    ['config with a bad id', '{"type":"config","payload":{"loading":false,"config":{"sampleId":true,"audioId":"a","attack":0,"release":0,"detune":0,"stretch":1,"reversed":false}}}'],
    ['id text inside a string is not touched', '{"type":"config","payload":{"loading":"x,\\"sampleId\\":1"}}'],
  ])('ignores %s', (_name, text) => {
    expect(decode(text)).toBeNull();
  });
});

describe('decode preview', () => {
  const preview = (payload: unknown) => JSON.stringify({ type: 'preview', payload });

  it.each<[string, unknown, unknown]>([
    ['loading', { audioId: 'a-1', state: 'loading' }, { audioId: 'a-1', state: 'loading' }],
    ['playing', { audioId: 'a-1', state: 'playing' }, { audioId: 'a-1', state: 'playing' }],
    ['ended', { audioId: 'a-1', state: 'ended' }, { audioId: 'a-1', state: 'ended' }],
    ['failed with its reason', { audioId: 'a-1', state: 'failed', reason: 'download failed' }, { audioId: 'a-1', state: 'failed', reason: 'download failed' }],
    ['failed without a reason', { audioId: 'a-1', state: 'failed' }, { audioId: 'a-1', state: 'failed' }],
    ['failed with a null reason', { audioId: 'a-1', state: 'failed', reason: null }, { audioId: 'a-1', state: 'failed' }],
    ['failed with an empty reason', { audioId: 'a-1', state: 'failed', reason: '  ' }, { audioId: 'a-1', state: 'failed' }],
    ['a reason with line breaks and controls', { audioId: 'a-1', state: 'failed', reason: 'bad\r\n\u0007file\t' }, { audioId: 'a-1', state: 'failed', reason: 'bad file' }],
    ['a reason on a state that has none', { audioId: 'a-1', state: 'playing', reason: 'ignored' }, { audioId: 'a-1', state: 'playing' }],
    ['an extra member from a newer plug-in', { audioId: 'a-1', state: 'playing', position: 0.5 }, { audioId: 'a-1', state: 'playing' }],
    ['an audio id of digits, kept as text', { audioId: '18446744073709551615', state: 'playing' }, { audioId: '18446744073709551615', state: 'playing' }],
  ])('reads %s', (_name, payload, expected) => {
    expect(decode(preview(payload))).toEqual({ type: 'preview', payload: expected });
  });

  it('cuts a very long reason', () => {
    const message = decode(preview({ audioId: 'a', state: 'failed', reason: 'x'.repeat(10_000) }));
    expect(message?.type === 'preview' && message.payload.reason?.length).toBe(PREVIEW_REASON_MAX);
  });

  it.each<[string, unknown]>([
    ['no payload', undefined],
    ['a null payload', null],
    ['an array', [{ audioId: 'a', state: 'playing' }]],
    ['a string', 'playing'],
    ['no audio id', { state: 'playing' }],
    ['a numeric audio id', { audioId: 7, state: 'playing' }],
    ['an empty audio id', { audioId: '', state: 'playing' }],
    ['an audio id of an object', { audioId: { id: 'a' }, state: 'playing' }],
    ['a runaway audio id', { audioId: 'a'.repeat(257), state: 'playing' }],
    ['no state', { audioId: 'a' }],
    ['an unknown state', { audioId: 'a', state: 'paused' }],
    ['a state in the wrong case', { audioId: 'a', state: 'Playing' }],
    ['a state as a number', { audioId: 'a', state: 1 }],
    ['a reason that is no text', { audioId: 'a', state: 'failed', reason: { code: 5 } }],
  ])('ignores %s', (_name, payload) => {
    expect(decode(preview(payload))).toBeNull();
  });
});

describe('number display', () => {
  it.each<[string, (v: number) => string, number, string]>([
    ['float release', formatSeconds, 0.009999999776482582, '0.01'],
    ['zero', formatSeconds, 0, '0'],
    ['long attack', formatSeconds, 12.34000015258789, '12.3'],
    ['mid attack', formatSeconds, 1.2345, '1.23'],
    ['stretch 1.0', (v) => formatNumber(v, 2), 1.0, '1'],
    ['stretch 0.25', (v) => formatNumber(v, 2), 0.25, '0.25'],
    ['tempo as float', (v) => formatNumber(v, 2), 92.80000305175781, '92.8'],
    ['detune up', formatSemitones, 3, '+3'],
    ['detune down', formatSemitones, -0.5, '-0.5'],
    ['detune zero', formatSemitones, -0, '0'],
    ['quarter beat', formatBeats, 0.25, '1/4'],
    ['sixty-fourth', formatBeats, 0.015625, '1/64'],
    ['two beats', formatBeats, 2, '2'],
    ['odd fraction', formatBeats, 0.3, '0.3'],
  ])('%s', (_name, format, value, text) => {
    expect(format(value)).toBe(text);
  });

  it.each([
    [0.009999999776482582, 0.01, true],
    [1.0, 1, true],
    [0.009999999776482582, 0.02, false],
    [92.80000305175781, 92.8, true],
  ])('%f is the same setting as %f: %s', (a, b, same) => {
    expect(sameSetting(a, b)).toBe(same);
  });
});

describe('player settings', () => {
  const player = { gain: 0, velocity: 100, playMode: 'gate', sliceVoices: 'poly', quality: 'standard' };

  it.each<[string, unknown]>([
    ['the defaults', player],
    ['the lowest ends', { gain: -60, velocity: 0, playMode: 'to-end', sliceVoices: 'mono', quality: 'high' }],
    ['the highest ends', { ...player, gain: 12, velocity: 100 }],
    ['single-precision noise', { ...player, gain: -6.0200000762939453, velocity: 33.29999923706055 }],
    ['an extra member from a newer plug-in', { ...player, pan: 0 }],
  ])('reads %s', (_name, value) => {
    const { pan: _, ...expected } = value as Record<string, unknown>;
    expect(readPlayer(value)).toEqual(expected);
  });

  it.each<[string, unknown]>([
    ['null', null],
    ['an array', [player]],
    ['a string', 'gate'],
    ['no gain', { ...player, gain: undefined }],
    ['gain as text', { ...player, gain: '0' }],
    ['gain below silence', { ...player, gain: -60.5 }],
    ['gain above the top', { ...player, gain: 12.01 }],
    ['gain not a number', { ...player, gain: Number.NaN }],
    ['velocity below 0', { ...player, velocity: -1 }],
    ['velocity above 100', { ...player, velocity: 100.5 }],
    ['velocity as a boolean', { ...player, velocity: true }],
    ['an unknown play mode', { ...player, playMode: 'loop' }],
    ['play mode in the wrong case', { ...player, playMode: 'Gate' }],
    ['play mode spelt as in the engine', { ...player, playMode: 'to_end' }],
    ['an unknown slice voicing', { ...player, sliceVoices: 'legato' }],
    ['slice voices as a number', { ...player, sliceVoices: 1 }],
    ['an unknown quality', { ...player, quality: 'ultra' }],
    ['no quality', { ...player, quality: undefined }],
  ])('rejects %s', (_name, value) => {
    expect(readPlayer(value)).toBeNull();
  });

  it('reads the player from a state, beside the sample', () => {
    const text = '{"loading":false,"config":{"sampleId":5,"audioId":"a","attack":0,"release":0.01,"detune":0,"stretch":1,"reversed":false},'
      + '"player":{"gain":-60.0,"velocity":50.0,"playMode":"to-end","sliceVoices":"mono","quality":"high"}}';
    expect(decodeState(text)).toEqual({
      loading: false,
      config: { sampleId: '5', audioId: 'a', attack: 0, release: 0.01, detune: 0, stretch: 1, reversed: false },
      player: { gain: -60, velocity: 50, playMode: 'to-end', sliceVoices: 'mono', quality: 'high' },
    });
  });

  it.each([
    ['an older plug-in without one', '{"loading":true}'],
    ['a malformed one', '{"loading":true,"player":{"gain":"loud"}}'],
    ['null', '{"loading":true,"player":null}'],
  ])('still reads a state with %s, without player', (_name, text) => {
    const state = decodeState(text);
    expect(state).toEqual({ loading: true });
    expect(state).not.toHaveProperty('player');
  });

  it('has defaults that read as valid', () => {
    expect(readPlayer(DEFAULT_PLAYER)).toEqual(DEFAULT_PLAYER);
  });
});
