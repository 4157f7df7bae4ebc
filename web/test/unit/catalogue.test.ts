import { describe, expect, it } from 'vitest';
import { CatalogueCache } from '../../src/catalogue';
import { CatalogueFilters } from '../../src/catalogue/CatalogueFilters';
import type { RowFacts } from '../../src/catalogue/listing';
import { formatSampleCount, morePagesAfter, rowFacts } from '../../src/catalogue/listing';
import { SampleRow } from '../../src/catalogue/SampleRow';
import { filterQuery } from '../../src/catalogue/useCatalogueFilters';
import { KEY_NAMES } from '../../src/lib/notes';
import type { Peaks, SampleInfo } from '../../src/service';
import { Api, readSample } from '../../src/service';
import { byClass, elements, textOf } from './vnodes';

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

describe('what a row shows of the analysis', () => {
  const base = { id: '7', audioId: 'a-7', name: 'Dusty Break', kind: 'loop', bpm: 92, durationSeconds: 4, tags: [] };

  it.each<[string, Record<string, unknown>, Partial<SampleInfo>]>([
    ['every field', { bpmSource: 'estimated', key: 'A minor', rootNote: 49, loudnessLufs: -20.5 },
      { bpmSource: 'estimated', key: 'A minor', rootNote: 49, loudnessLufs: -20.5 }],
    ['a tempo from the name, a sharp key', { bpmSource: 'name', key: 'F# major', rootNote: 0 }, { bpmSource: 'name', key: 'F# major', rootNote: 0 }],
    ['nulls where the analysis found nothing', { bpmSource: null, key: null, rootNote: null, loudnessLufs: null }, {}],
    ['an older service that sends none', {}, {}],
    ['malformed values are left out', { bpmSource: 'guessed', key: 'H minor', rootNote: 128, loudnessLufs: '-12' }, {}],
    ['a flat is not how keys are written', { key: 'Bb major', rootNote: 60.5 }, {}],
    ['a negative root note', { rootNote: -1, key: 'a minor' }, {}],
  ])('reads %s', (_name, fields, expected) => {
    const read = readSample({ ...base, ...fields });
    expect(read).not.toBeNull();
    for (const field of ['bpmSource', 'key', 'rootNote', 'loudnessLufs'] as const) {
      expect(read![field], field).toBe(expected[field]);
      expect(field in read!, field).toBe(field in expected);
    }
  });

  it.each<[string, Partial<SampleInfo>, RowFacts]>([
    ['an estimated tempo is marked', { bpmSource: 'estimated', key: 'C minor', rootNote: 61 },
      { tempo: '92 BPM', tempoEstimated: true, key: 'C minor', root: 'C#4' }],
    ['a tempo the library gave is not', { bpmSource: 'given', rootNote: 60 }, { tempo: '92 BPM', tempoEstimated: false, key: null, root: 'C4' }],
    ['nor one from the name', { bpmSource: 'name', rootNote: 49 }, { tempo: '92 BPM', tempoEstimated: false, key: null, root: 'C#3' }],
    ['no tempo, so nothing to mark', { bpm: null, bpmSource: 'estimated' }, { tempo: null, tempoEstimated: false, key: null, root: null }],
    ['the lowest and highest notes', { rootNote: 0, key: 'B major' }, { tempo: '92 BPM', tempoEstimated: false, key: 'B major', root: 'C-1' }],
    ['note 127', { rootNote: 127 }, { tempo: '92 BPM', tempoEstimated: false, key: null, root: 'G9' }],
  ])('%s', (_name, fields, facts) => {
    expect(rowFacts({ ...(base as SampleInfo), ...fields })).toEqual(facts);
  });

  const row = (fields: Partial<SampleInfo>, onMoreLike = () => {}) => SampleRow({
    sample: { ...(base as SampleInfo), ...fields }, index: 0, selected: false, loaded: false, canLoad: true, preview: null,
    onChoose: () => {}, onPreview: () => {}, onMoreLike, api: new Api(), cache: new CatalogueCache(),
  });

  it('renders the key, the root note and a labelled mark on an estimated tempo', () => {
    const shown = row({ bpmSource: 'estimated', key: 'A minor', rootNote: 57 });
    expect(textOf(byClass(shown, 'row-key'))).toBe('A minor');
    expect(textOf(byClass(shown, 'row-root'))).toBe('root A3');
    const mark = byClass(shown, 'estimated');
    expect(mark?.props.role).toBe('img');
    expect(mark?.props['aria-label']).toBe('estimated');
    expect(textOf(byClass(shown, 'row-tempo'))).toBe('~92 BPM');
  });

  it('renders none of them for a sample the service says nothing of', () => {
    const shown = row({});
    expect(byClass(shown, 'row-key')).toBeUndefined();
    expect(byClass(shown, 'row-root')).toBeUndefined();
    expect(byClass(shown, 'estimated')).toBeUndefined();
    expect(textOf(byClass(shown, 'row-tempo'))).toBe('92 BPM');
    expect(textOf(byClass(row({ bpm: null, bpmSource: 'estimated' }), 'row-tempo'))).toBe('—');
  });

  it('has a "More like this" button that asks for the sounds like it, and does not load the row', () => {
    let asked = 0;
    const button = byClass(row({}, () => asked++), 'row-like');
    expect(button?.props['aria-label']).toBe('More like Dusty Break');
    let stopped = false;
    (button?.props.onClick as (e: unknown) => void)({ stopPropagation: () => (stopped = true) });
    expect(asked).toBe(1);
    expect(stopped).toBe(true);
  });
});

describe('the key filter', () => {
  const typed = { q: '', kind: '' as const, bpmMin: '', bpmMax: '', tag: '' };

  it.each<[string, string, string]>([
    ['any key', '', ''],
    ['a minor key', 'A minor', 'A minor'],
    ['a sharp major key', 'C# major', 'C# major'],
    ['no key the service knows', 'H major', ''],
  ])('%s', (_name, key, sent) => {
    expect(filterQuery({ ...typed, key }).key).toBe(sent);
  });

  it('offers Any and the 24 keys, and sets the one chosen', () => {
    let chosen = '';
    const filters = { ...typed, key: 'D minor', setQ() {}, setKind() {}, setBpmMin() {}, setBpmMax() {}, setTag() {}, setKey: (k: string) => (chosen = k) };
    const shown = CatalogueFilters({ filters, knownTags: [], activeId: undefined, onSearchKey: () => {} });
    const select = elements(shown).find((e) => e.type === 'select' && elements(e).some((o) => o.props.value === 'D minor'));
    expect(select?.props.value).toBe('D minor');
    const options = elements(select).filter((e) => e.type === 'option');
    expect(options.map((o) => o.props.value)).toEqual(['', ...KEY_NAMES]);
    expect(textOf(options[0])).toBe('Any');
    expect(KEY_NAMES).toHaveLength(24);
    expect(new Set(KEY_NAMES).size).toBe(24);
    (select?.props.onChange as (e: unknown) => void)({ currentTarget: { value: 'G# minor' } });
    expect(chosen).toBe('G# minor');
  });

  it('goes to the service as key=, its space as %20, beside the other filters', async () => {
    const urls: string[] = [];
    const fetcher = (async (input: RequestInfo | URL) => {
      urls.push(String(input));
      return new Response(JSON.stringify({ items: [], total: 0 }), { status: 200 });
    }) as typeof fetch;
    const api = new Api('', { get: (k) => (k === 'vantrel.refreshToken' ? 'r' : null), set() {} }, async (input, init) => {
      if (String(input).endsWith('/sessions/refresh')) return new Response(JSON.stringify({ accessToken: 'a', refreshToken: 'r2' }), { status: 200 });
      return fetcher(input, init);
    });
    await api.samples({ ...filterQuery({ ...typed, q: 'warm pad', key: 'A minor', kind: 'loop' }), offset: 0, limit: 30 });
    await api.samples(filterQuery({ ...typed, key: '' }));
    expect(urls[0]).toBe('/api/v1/samples?q=warm%20pad&kind=loop&key=A%20minor&offset=0&limit=30');
    expect(urls[1]).not.toContain('key=');
  });
});
