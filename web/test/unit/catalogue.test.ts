import { describe, expect, it } from 'vitest';
import { CatalogueCache } from '../../src/catalogue';
import { formatSampleCount, morePagesAfter } from '../../src/catalogue/listing';
import type { Peaks, SampleInfo } from '../../src/service';

const sample = (id: string, name: string): SampleInfo => ({ id, audioId: `a-${id}`, name, kind: 'oneshot', bpm: null, durationSeconds: 1, tags: [] });
const outline = (level: number): Peaks => ({ min: Float32Array.of(-level), max: Float32Array.of(level) });

/** A load that answers when told, and counts how often it was asked. */
function deferred() {
  let answer: (peaks: Peaks | null) => void = () => {};
  let fail: () => void = () => {};
  const load = () => {
    load.calls++;
    return new Promise<Peaks | null>((resolve, reject) => {
      answer = resolve;
      fail = () => reject(new Error('down'));
    });
  };
  load.calls = 0;
  return { load, answer: (p: Peaks | null) => answer(p), fail: () => fail() };
}

describe('CatalogueCache', () => {
  it('keeps details, row outlines and the view outline, and tells its listeners', async () => {
    const cache = new CatalogueCache();
    let told = 0;
    cache.subscribe(() => told++);
    cache.remember([sample('1', 'Kick'), sample('2', 'Snare')]);
    cache.setViewPeaks('1', outline(0.5));
    expect(cache.info('2')?.name).toBe('Snare');
    expect(cache.info('3')).toBeNull();
    expect(cache.viewPeaks).toEqual({ id: '1', peaks: outline(0.5) });
    expect(told).toBe(2);

    const row = deferred();
    const first = cache.rowPeaks('1', row.load);
    expect(cache.rowPeaks('1', row.load)).toBe(first);
    row.answer(outline(0.25));
    expect(await first).toEqual(outline(0.25));
    expect(row.load.calls).toBe(1);
  });

  it('reads a failed row outline as none', async () => {
    const cache = new CatalogueCache();
    const row = deferred();
    const request = cache.rowPeaks('1', row.load);
    row.fail();
    expect(await request).toBeNull();
  });

  it('forgets the first user on clear, so the next one sees none of it', async () => {
    const cache = new CatalogueCache();
    let told = 0;
    cache.subscribe(() => told++);
    cache.remember([sample('1', "First user's loop")]);
    cache.setViewPeaks('1', outline(1));
    const oldRow = deferred();
    void cache.rowPeaks('1', oldRow.load);
    oldRow.answer(outline(1));

    cache.clear();
    expect(told).toBe(3);
    expect(cache.info('1')).toBeNull();
    expect(cache.viewPeaks).toBeNull();
    // The next user's row is asked for again, not served from the first one's.
    const newRow = deferred();
    const request = cache.rowPeaks('1', newRow.load);
    expect(newRow.load.calls).toBe(1);
    newRow.answer(outline(0.1));
    expect(await request).toEqual(outline(0.1));
  });

  it('drops answers to requests made before a clear', () => {
    const cache = new CatalogueCache();
    const before = cache.generation;
    cache.clear();
    cache.remember([sample('1', "First user's loop")], before);
    cache.setViewPeaks('1', outline(1), before);
    expect(cache.info('1')).toBeNull();
    expect(cache.viewPeaks).toBeNull();
    cache.remember([sample('1', "Second user's loop")], cache.generation);
    expect(cache.info('1')?.name).toBe("Second user's loop");
  });

  it('stops telling a listener that unsubscribed', () => {
    const cache = new CatalogueCache();
    let told = 0;
    const stop = cache.subscribe(() => told++);
    cache.clear();
    stop();
    cache.clear();
    expect(told).toBe(1);
  });
});

describe('counts and pages of a search', () => {
  it.each<[string, number, boolean, string]>([
    ['one', 1, true, '1 sample'],
    ['none', 0, true, '0 samples'],
    ['several', 14, true, '14 samples'],
    ['more than were counted', 1000, false, '1000+ samples'],
    ['a limit of one', 1, false, '1+ samples'],
  ])('%s', (_name, total, exact, shown) => {
    expect(formatSampleCount(total, exact)).toBe(shown);
  });

  it.each<[string, [number, number, number, number, boolean], boolean]>([
    ['a counted total not reached', [0, 30, 30, 45, true], true],
    ['a counted total reached', [30, 15, 30, 45, true], false],
    ['a full page beyond the counted total', [990, 30, 30, 1000, false], true],
    ['a full page past the count', [1200, 30, 30, 1000, false], true],
    ['a short page past the count', [1200, 7, 30, 1000, false], false],
  ])('%s', (_name, [offset, got, size, total, exact], more) => {
    expect(morePagesAfter(offset, got, size, total, exact)).toBe(more);
  });
});
