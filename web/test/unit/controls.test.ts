import { describe, expect, it } from 'vitest';
import { DETUNE, GAIN, SLICE, VELOCITY } from '../../src/controls';

describe('Gain', () => {
  it.each([
    [-60, '\u2212\u221e'],
    [-59.9, '-59.9'],
    [-6.0200000762939453, '-6'],
    [0, '0'],
    [3.5, '+3.5'],
    [12, '+12'],
  ])('shows %f dB as %s', (value, text) => {
    expect(GAIN.format(value)).toBe(text);
  });

  it('speaks silence as such and other levels with their unit left to the slider', () => {
    expect(GAIN.speak?.(-60)).toBe('silent');
    expect(GAIN.speak?.(-59.9)).toBeUndefined();
  });

  it.each<[string, number | null]>([
    ['-inf', -60], ['\u2212\u221e', -60], ['-\u221e', -60], ['Off', -60], ['silent', -60],
    ['\u22126', -6], ['-6 dB', -6], ['+3,5', 3.5], ['0', 0], ['loud', null], ['', null],
  ])('reads "%s" as %s', (text, value) => {
    expect(GAIN.parse(text)).toBe(value);
  });

  it.each([-60, -24.5, 0, 0.1, 12])('keeps %f dB through a position', (value) => {
    expect(GAIN.fromPos(GAIN.toPos(value))).toBeCloseTo(value, 6);
  });

  it.each<[string, number, 1 | -1, boolean, boolean, number]>([
    ['up from silence', -60, 1, false, false, -59],
    ['down stops at silence', -59.5, -1, false, false, -60],
    ['fine step', 0, 1, false, true, 0.1],
    ['big step stops at the top', 9, 1, true, false, 12],
  ])('steps %s', (_name, from, dir, big, fine, to) => {
    expect(GAIN.step(from, dir, big, fine)).toBeCloseTo(to, 6);
  });
});

describe('Velocity', () => {
  it.each([[0, '0'], [33.29999923706055, '33.3'], [100, '100']])('shows %f %% as %s', (value, text) => {
    expect(VELOCITY.format(value)).toBe(text);
  });

  it.each([[0, 0], [0.5, 50], [0.333, 33], [1, 100], [-0.2, 0], [1.3, 100]])('position %f is %i %%', (pos, value) => {
    expect(VELOCITY.fromPos(pos)).toBe(value);
  });

  it.each<[number, 1 | -1, boolean, boolean, number]>([
    [100, 1, false, false, 100], [100, -1, true, false, 90], [0, -1, false, false, 0], [50, 1, false, true, 50.1],
  ])('steps from %f', (from, dir, big, fine, to) => {
    expect(VELOCITY.step(from, dir, big, fine)).toBeCloseTo(to, 6);
  });
});

it('reads the minus sign the page shows in any number box', () => {
  expect(DETUNE.parse('\u221212')).toBe(-12);
});

describe('Slice length', () => {
  it('reaches both ends of the host parameter', () => {
    expect(SLICE.fromPos(0)).toBe(1 / 64);
    expect(SLICE.fromPos(1)).toBe(64);
    expect(SLICE.format(SLICE.fromPos(0))).toBe('1/64');
  });

  it.each([
    [4, 1, 8],
    [4, -1, 2],
    [64, 1, 64],
    [1 / 64, -1, 1 / 64],
    [3, 1, 4], // a host value between choices moves to the next one its way
    [3, -1, 2],
  ])('steps from %f by %i to %f', (value, direction, next) => {
    expect(SLICE.step(value, direction as 1 | -1, false, false)).toBe(next);
  });

  it.each([1 / 64, 0.25, 1, 4, 64])('keeps %f through a position', (value) => {
    expect(SLICE.fromPos(SLICE.toPos(value))).toBe(value);
  });
});
