import { describe, expect, it } from 'vitest';
import { CatalogueCache } from '../../src/catalogue';
import { similarStatus } from '../../src/catalogue/listing';
import type { ListSpot, SimilarShown } from '../../src/catalogue/SimilarView';
import { SimilarView } from '../../src/catalogue/SimilarView';
import type { SampleInfo } from '../../src/service';
import { Api, ApiError } from '../../src/service';

const sample = (id: string, name: string): SampleInfo => ({ id, audioId: `a-${id}`, name, kind: 'oneshot', bpm: null, durationSeconds: 1, tags: [] });

/** A service whose answers to /similar come when the test says. */
function similarService() {
  const asked: string[] = [];
  const waiting: Array<{ resolve(items: SampleInfo[]): void; reject(error: Error): void }> = [];
  const load = (id: string) => {
    asked.push(id);
    return new Promise<SampleInfo[]>((resolve, reject) => waiting.push({ resolve, reject }));
  };
  const settle = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  return { load, asked, answer: async (n: number, items: SampleInfo[]) => { waiting[n]!.resolve(items); await settle(); },
    fail: async (n: number, error: Error) => { waiting[n]!.reject(error); await settle(); } };
}

function setup(spot: ListSpot = { selected: 12, scrollTop: 840 }) {
  const service = similarService();
  const cache = new CatalogueCache();
  const changes: Array<SimilarShown | null> = [];
  let signedOut = 0;
  const view = new SimilarView(service.load, cache, (shown) => changes.push(shown), () => signedOut++);
  const list = { spot };
  view.spotFrom(() => ({ ...list.spot }));
  return { service, cache, view, changes, list, signedOut: () => signedOut };
}

describe('More like this', () => {
  it('lists the nearest sounds of a sample and says whose they are', async () => {
    const { service, view, cache } = setup();
    void view.open({ id: '101', name: 'Dusty Break 92' });
    expect(service.asked).toEqual(['101']);
    expect(view.shown).toMatchObject({ of: { id: '101', name: 'Dusty Break 92' }, busy: true, items: [] });
    expect(similarStatus(view.shown!)).toBe('Like Dusty Break 92: searching…');
    await service.answer(0, [sample('107', 'Vinyl Hats'), sample('106', 'Bass Groove')]);
    expect(view.shown?.busy).toBe(false);
    expect(view.shown?.items.map((s) => s.name)).toEqual(['Vinyl Hats', 'Bass Groove']);
    expect(similarStatus(view.shown!)).toBe('Like Dusty Break 92 · 2 samples');
    // The details are known to the rest of the page, as a search's are.
    expect(cache.info('107')?.name).toBe('Vinyl Hats');
  });

  it('goes back to the search as it was left, also after a second "More like this" from the list', async () => {
    const { service, view, list } = setup({ selected: 12, scrollTop: 840 });
    expect(view.back()).toBeNull();
    void view.open({ id: '101', name: 'Dusty Break 92' });
    await service.answer(0, [sample('107', 'Vinyl Hats')]);
    // Moving about the similar list is no place the search was.
    list.spot = { selected: 0, scrollTop: 0 };
    void view.open({ id: '107', name: 'Vinyl Hats' });
    await service.answer(1, [sample('103', 'Round Kick')]);
    expect(view.shown?.of.name).toBe('Vinyl Hats');
    expect(view.back()).toEqual({ selected: 12, scrollTop: 840 });
    expect(view.shown).toBeNull();
    expect(view.back()).toBeNull();
  });

  it('takes only the answer for the sample asked for last, and none after going back', async () => {
    const { service, view, changes } = setup();
    void view.open({ id: '1', name: 'First' });
    void view.open({ id: '2', name: 'Second' });
    await service.answer(1, [sample('20', 'Near second')]);
    await service.answer(0, [sample('10', 'Near first')]);
    expect(view.shown?.items.map((s) => s.id)).toEqual(['20']);
    void view.open({ id: '3', name: 'Third' });
    view.back();
    await service.answer(2, [sample('30', 'Near third')]);
    expect(view.shown).toBeNull();
    expect(changes.at(-1)).toBeNull();
  });

  it.each<[string, Error, string, number]>([
    ['an older service without the route', new ApiError(404, 'not found'), 'Like Kick: The service finds no similar sounds for this sample.', 0],
    ['the service down', new ApiError(0, 'The service cannot be reached.'), 'Like Kick: The service cannot be reached.', 0],
    ['a session the service refused', new ApiError(401, 'Signed out.'), 'Like Kick: Signed out.', 1],
  ])('says so when it fails: %s', async (_name, error, status, signedOut) => {
    const t = setup();
    void t.view.open({ id: '1', name: 'Kick' });
    await t.service.fail(0, error);
    expect(t.view.shown?.busy).toBe(false);
    expect(similarStatus(t.view.shown!)).toBe(status);
    expect(t.signedOut()).toBe(signedOut);
    // The way back is still there.
    expect(t.view.back()).toEqual({ selected: 12, scrollTop: 840 });
  });

  it('closes on sign-out, and drops an answer that arrives after it', async () => {
    const { service, view, cache } = setup();
    void view.open({ id: '1', name: 'First user\'s loop' });
    await service.answer(0, [sample('10', 'Near')]);
    cache.clear();
    view.dropIfCleared();
    expect(view.shown).toBeNull();
    void view.open({ id: '2', name: 'Another' });
    cache.clear();
    await service.answer(1, [sample('20', 'Not for the next user')]);
    expect(view.shown?.items).toEqual([]);
    expect(cache.info('20')).toBeNull();
  });

  it('says when nothing is like it', () => {
    expect(similarStatus({ of: { name: 'Odd' }, items: [], busy: false, error: null })).toBe('Like Odd: no similar sounds');
    expect(similarStatus({ of: { name: 'One' }, items: [sample('1', 'x')], busy: false, error: null })).toBe('Like One · 1 sample');
  });
});

describe('the similar route', () => {
  it.each<[number, string]>([[10, 'limit=10'], [0, 'limit=1'], [500, 'limit=50'], [7.6, 'limit=8']])('asks for %s as %s, and leaves the sample itself out', async (limit, sent) => {
    const urls: string[] = [];
    const api = new Api('', { get: (k) => (k === 'vantrel.refreshToken' ? 'r' : null), set() {} }, async (input) => {
      const url = String(input);
      urls.push(url);
      if (url.endsWith('/sessions/refresh')) return new Response(JSON.stringify({ accessToken: 'a', refreshToken: 'r2' }), { status: 200 });
      return new Response('{"items":[{"id":5,"audioId":"a-5","name":"Itself"},{"id":18446744073709551615,"audioId":"a-x","name":"Far","key":"E minor"},{"id":"bad"}]}', { status: 200 });
    });
    const items = await api.similar('5', limit);
    expect(urls.at(-1)).toBe(`/api/v1/samples/5/similar?${sent}`);
    expect(items.map((s) => [s.id, s.name, s.key])).toEqual([['18446744073709551615', 'Far', 'E minor']]);
  });
});
