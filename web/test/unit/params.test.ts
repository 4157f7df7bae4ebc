import { describe, expect, it } from 'vitest';
import { parseConnect, socketUrl } from '../../src/lib/params';

const KEY = '0123456789abcdef0123456789ABCDEF';
const state = { loading: false, config: { sampleId: 7, audioId: 'a b+c', attack: 0, release: 0.009999999776482582, detune: -2, stretch: 1, reversed: true, loop: { bpm: 120, sliceBeats: 4 } } };

describe('parseConnect', () => {
  it.each([
    ['full address', `?port=49152&sampler=${encodeURIComponent(JSON.stringify(state))}&version=2.2.0&host=FL`, `#key=${KEY}`,
      { port: 49152, key: KEY.toLowerCase(), version: '2.2.0', host: 'FL' }],
    ['spaces as +', `?port=1&sampler=${encodeURIComponent(JSON.stringify(state)).replace(/%20/g, '+')}&host=AL`, `#key=${KEY}`,
      { port: 1, host: 'AL' }],
    ['unknown host', '?port=65535&host=XYZ', `#key=${KEY}&other=1`, { port: 65535, host: 'DAW' }],
    ['port 0', '?port=0', `#key=${KEY}`, { port: null }],
    ['port too big', '?port=65536', '', { port: null, key: null }],
    ['port not a number', '?port=12ab', '', { port: null }],
    ['short key', '?port=5', '#key=abc', { key: null }],
    ['key in query only', `?port=5&key=${KEY}`, '', { key: null }],
    ['version with markup', '?version=<b>', '', { version: null }],
  ])('%s', (_name, search, hash, expected) => {
    expect(parseConnect(search, hash)).toMatchObject(expected);
  });

  it('decodes the sampler state', () => {
    const parsed = parseConnect(`?sampler=${encodeURIComponent(JSON.stringify(state)).replace(/%20/g, '+')}`, '');
    expect(parsed.state).toEqual({ ...state, config: { ...state.config, sampleId: '7', audioId: 'a b+c' } });
  });

  it.each([['not JSON', '{'], ['wrong shape', '{"loading":"yes"}'], ['config missing keys', '{"loading":false,"config":{"sampleId":1}}']])(
    'drops a bad sampler state: %s', (_name, text) => {
      expect(parseConnect(`?sampler=${encodeURIComponent(text)}`, '').state).toBeNull();
    });

  it('builds the socket address', () => {
    expect(socketUrl(49152, 'ab'.repeat(16))).toBe(`ws://127.0.0.1:49152/?key=${'ab'.repeat(16)}`);
  });
});
