import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Backoff } from '../../src/lib/backoff';
import { NoteLights } from '../../src/link';
import { throttle } from '../../src/lib/throttle';
import { fakeClock } from './fake-clock';

describe('throttle', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const clock = fakeClock;

  it('sends at most 30 a second and always the last value', () => {
    const sent: Array<[number, number]> = [];
    const t = throttle<number>((v) => sent.push([Date.now(), v]), 30, clock);
    // A 2 s drag with a value every 4 ms.
    for (let i = 1; i <= 500; i++) {
      t.push(i);
      vi.advanceTimersByTime(4);
    }
    vi.runAllTimers();
    expect(sent[0]![1]).toBe(1);
    expect(sent.at(-1)![1]).toBe(500);
    const gaps = sent.slice(1).map(([at], i) => at - sent[i]![0]);
    expect(Math.min(...gaps)).toBeGreaterThanOrEqual(1000 / 30 - 1);
    for (let second = 0; second < 2; second++) {
      expect(sent.filter(([at]) => at - sent[0]![0] >= second * 1000 && at - sent[0]![0] < (second + 1) * 1000).length).toBeLessThanOrEqual(30);
    }
  });

  it.each([
    ['flush sends the held value at once', (t: { flush(): void }) => t.flush(), [1, 3]],
    ['the trailing edge sends it without flush', () => vi.advanceTimersByTime(40), [1, 3]],
  ])('%s', (_name, finish, expected) => {
    const sent: number[] = [];
    const t = throttle<number>((v) => sent.push(v), 30, clock);
    t.push(1);
    t.push(2);
    t.push(3);
    finish(t);
    expect(sent).toEqual(expected);
    vi.runAllTimers();
    expect(sent).toEqual(expected);
  });

  it('cancel drops a held value', () => {
    const sent: number[] = [];
    const t = throttle<number>((v) => sent.push(v), 30, clock);
    t.push(1);
    t.push(2);
    t.cancel();
    vi.runAllTimers();
    expect(sent).toEqual([1]);
  });
});

describe('Backoff', () => {
  it.each([
    ['no jitter', () => 0, [250, 500, 1000, 2000, 4000, 5000, 5000]],
    ['most jitter', () => 1, [188, 375, 750, 1500, 3000, 3750, 3750]],
  ])('doubles from 250 ms to 5 s: %s', (_name, random, delays) => {
    const backoff = new Backoff(undefined, random);
    expect(delays.map(() => backoff.next())).toEqual(delays);
  });

  it('starts again after reset', () => {
    const backoff = new Backoff(undefined, () => 0);
    backoff.next();
    backoff.next();
    backoff.reset();
    expect(backoff.next()).toBe(250);
  });
});

describe('NoteLights', () => {
  it('paints once per frame, and a key held twice stays lit until both let go', () => {
    const frames: Array<() => void> = [];
    const lights = new NoteLights((fn) => frames.push(fn));
    const classes = new Set<string>();
    const element = { classList: { toggle: (name: string, on: boolean) => (on ? classes.add(name) : classes.delete(name)) } } as unknown as HTMLElement;
    lights.attach(60, element);
    for (let i = 0; i < 1000; i++) lights.report(61 + (i % 60), i % 2 === 0);
    lights.report(60, true);
    lights.report(60, true);
    lights.report(60, false);
    expect(frames.length).toBe(1);
    frames.shift()!();
    expect(classes.has('lit')).toBe(true);
    lights.report(60, false);
    frames.shift()!();
    expect(classes.has('lit')).toBe(false);
  });
});
