import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Outgoing, PreviewReport } from '../../src/lib/codec';
import { readAutoPreview, writeAutoPreview } from '../../src/preview/autoPreviewSetting';
import type { PreviewShown } from '../../src/preview/PreviewTracker';
import { levelMatchGainDb } from '../../src/preview/levelMatch';
import { AUTO_PREVIEW_DELAY_MS, previewTarget, PreviewTracker } from '../../src/preview/PreviewTracker';
import { fakeClock } from './fake-clock';

describe('previewTarget', () => {
  it.each<[string, { audioId: string; kind: string; bpm: number | null }, unknown]>([
    ['a loop carries its tempo', { audioId: 'a', kind: 'loop', bpm: 92.5 }, { audioId: 'a', bpm: 92.5 }],
    ['a one-shot has none', { audioId: 'b', kind: 'oneshot', bpm: null }, { audioId: 'b' }],
    ['a one-shot with a tempo in the catalogue still has none', { audioId: 'c', kind: 'oneshot', bpm: 120 }, { audioId: 'c' }],
    ['a loop without a tempo', { audioId: 'd', kind: 'loop', bpm: null }, { audioId: 'd' }],
    ['a loop with a zero tempo', { audioId: 'e', kind: 'loop', bpm: 0 }, { audioId: 'e' }],
    ['a loop with a tempo that is no number', { audioId: 'f', kind: 'loop', bpm: Number.NaN }, { audioId: 'f' }],
  ])('%s', (_name, sample, expected) => {
    const target = previewTarget(sample);
    expect(target).toEqual(expected);
    expect('bpm' in target).toBe('bpm' in (expected as object));
  });
});

describe('levelMatchGainDb', () => {
  // Brings a sample to -16 LUFS, within 12 dB either way; a sample of unknown loudness plays as it is.
  it.each<[number | null | undefined, number | undefined]>([
    [-30, 12],
    [-28, 12],
    [-22.5, 6.5],
    [-16, 0],
    [-10, -6],
    [-4, -12],
    [0, -12],
    [-16.123456, 0.12],
    [null, undefined],
    [undefined, undefined],
    [Number.NaN, undefined],
    [Number.NEGATIVE_INFINITY, undefined],
  ])('%s LUFS', (lufs, gainDb) => {
    expect(levelMatchGainDb(lufs)).toBe(gainDb);
  });

  it.each<[string, { audioId: string; kind: string; bpm: number | null; loudnessLufs?: number | null }, unknown]>([
    ['a quiet one-shot is lifted', { audioId: 'a', kind: 'oneshot', bpm: null, loudnessLufs: -22 }, { audioId: 'a', gainDb: 6 }],
    ['a loud loop is lowered and keeps its tempo', { audioId: 'b', kind: 'loop', bpm: 90, loudnessLufs: -8 }, { audioId: 'b', bpm: 90, gainDb: -8 }],
    ['one at the target is sent at 0 dB', { audioId: 'c', kind: 'oneshot', bpm: null, loudnessLufs: -16 }, { audioId: 'c', gainDb: 0 }],
    ['an unknown loudness sends no gain', { audioId: 'd', kind: 'oneshot', bpm: null, loudnessLufs: null }, { audioId: 'd' }],
    ['an older service sends no loudness', { audioId: 'e', kind: 'loop', bpm: 100 }, { audioId: 'e', bpm: 100 }],
  ])('the target: %s', (_name, sample, expected) => {
    const target = previewTarget(sample);
    expect(target).toEqual(expected);
    expect('gainDb' in target).toBe('gainDb' in (expected as object));
  });

  it('goes out in the preview message only when there is one', () => {
    const sent: Outgoing[] = [];
    const tracker = new PreviewTracker((m) => {
      sent.push(m);
      return true;
    }, () => {});
    tracker.start({ audioId: 'a', gainDb: -3.5 });
    tracker.start({ audioId: 'b', bpm: 92 });
    expect(sent).toEqual([
      { type: 'preview', payload: { audioId: 'a', gainDb: -3.5 } },
      { type: 'preview', payload: { audioId: 'b', bpm: 92 } },
    ]);
    expect('gainDb' in (sent[1]!.payload as object)).toBe(false);
  });
});

describe('PreviewTracker', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const clock = fakeClock;

  function setup({ linkUp = true } = {}) {
    const sent: Outgoing[] = [];
    const changes: Array<PreviewShown | null> = [];
    const link = { up: linkUp };
    const tracker = new PreviewTracker((m) => {
      if (!link.up) return false;
      sent.push(m);
      return true;
    }, (shown) => changes.push(shown), clock);
    const report = (audioId: string, state: PreviewReport['state'], reason?: string) =>
      tracker.report(reason === undefined ? { audioId, state } : { audioId, state, reason });
    return { tracker, sent, changes, report, link };
  }

  it('shows what the plug-in reports for the preview asked for, and rests when it ends', () => {
    const { tracker, sent, changes, report } = setup();
    expect(tracker.start({ audioId: 'a', bpm: 90 })).toBe(true);
    expect(sent).toEqual([{ type: 'preview', payload: { audioId: 'a', bpm: 90 } }]);
    // Nothing is shown before the plug-in answers: an older one never does.
    expect(tracker.shown).toBeNull();
    report('a', 'loading');
    expect(tracker.shown).toEqual({ audioId: 'a', phase: 'loading' });
    report('a', 'playing');
    report('a', 'playing');
    expect(tracker.shown).toEqual({ audioId: 'a', phase: 'playing' });
    report('a', 'ended');
    expect(tracker.shown).toBeNull();
    // One change per new state; the repeated "playing" is none.
    expect(changes).toEqual([{ audioId: 'a', phase: 'loading' }, { audioId: 'a', phase: 'playing' }, null]);
  });

  it('ignores reports on any other audio id, and on the one a newer preview replaced', () => {
    const { tracker, report } = setup();
    report('a', 'playing');
    expect(tracker.shown).toBeNull();
    tracker.start({ audioId: 'a' });
    report('a', 'playing');
    report('x', 'failed', 'not ours');
    expect(tracker.shown).toEqual({ audioId: 'a', phase: 'playing' });
    tracker.start({ audioId: 'b' });
    // The replaced row goes dark at once, before the plug-in says anything.
    expect(tracker.shown).toBeNull();
    report('a', 'ended');
    report('a', 'playing');
    expect(tracker.shown).toBeNull();
    report('b', 'playing');
    expect(tracker.shown).toEqual({ audioId: 'b', phase: 'playing' });
  });

  it('keeps listening after an end, so the same sample previewed again shows', () => {
    const { tracker, report } = setup();
    tracker.start({ audioId: 'a' });
    report('a', 'playing');
    tracker.start({ audioId: 'b' });
    tracker.start({ audioId: 'a' });
    // The first "a" ends after the second was asked for; the second still lights.
    report('a', 'ended');
    report('a', 'loading');
    expect(tracker.shown).toEqual({ audioId: 'a', phase: 'loading' });
  });

  it('shows a failure with its reason, or without one', () => {
    const { tracker, report } = setup();
    tracker.start({ audioId: 'a' });
    report('a', 'failed', 'no such audio');
    expect(tracker.shown).toEqual({ audioId: 'a', phase: 'failed', reason: 'no such audio' });
    tracker.start({ audioId: 'b' });
    report('b', 'failed');
    expect(tracker.shown).toEqual({ audioId: 'b', phase: 'failed', reason: null });
  });

  it.each<[string, Array<PreviewReport['state']>, boolean]>([
    ['loading', ['loading'], true],
    ['playing', ['loading', 'playing'], true],
    ['asked but unanswered', [], false],
    ['ended', ['playing', 'ended'], false],
    ['failed', ['failed'], false],
  ])('stop while %s sends preview-stop: %s', (_name, states, stops) => {
    const { tracker, sent, report } = setup();
    tracker.start({ audioId: 'a' });
    for (const state of states) report('a', state);
    sent.length = 0;
    expect(tracker.stop()).toBe(stops);
    expect(sent).toEqual(stops ? [{ type: 'preview-stop', payload: null }] : []);
    if (stops) {
      expect(tracker.shown).toBeNull();
      // A report already on its way for the stopped preview does not light it again.
      report('a', 'playing');
      expect(tracker.shown).toBeNull();
    }
  });

  it('toggle stops the sample that sounds and starts any other', () => {
    const { tracker, sent, report } = setup();
    tracker.toggle({ audioId: 'a' });
    report('a', 'playing');
    tracker.toggle({ audioId: 'b', bpm: 120 });
    report('b', 'loading');
    tracker.toggle({ audioId: 'b', bpm: 120 });
    tracker.toggle({ audioId: 'b', bpm: 120 });
    expect(sent.map((m) => m.type === 'preview' ? m.payload.audioId : m.type)).toEqual(['a', 'b', 'preview-stop', 'b']);
  });

  it('later sends only the last of a burst, once the keys are quiet', () => {
    const { tracker, sent } = setup();
    // A held arrow key repeats every 33 ms.
    for (let i = 0; i < 10; i++) {
      tracker.later({ audioId: `s${i}` });
      vi.advanceTimersByTime(33);
    }
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(AUTO_PREVIEW_DELAY_MS - 34);
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([{ type: 'preview', payload: { audioId: 's9' } }]);
    vi.runAllTimers();
    expect(sent).toHaveLength(1);
  });

  it.each<[string, (t: PreviewTracker) => void]>([
    ['stop', (t) => t.stop()],
    ['cancelPending', (t) => t.cancelPending()],
    ['reset', (t) => t.reset()],
  ])('%s drops a preview still waiting to go out', (_name, drop) => {
    const { tracker, sent } = setup();
    tracker.later({ audioId: 'a' });
    drop(tracker);
    vi.runAllTimers();
    expect(sent).toEqual([]);
  });

  it('a button press sends at once and drops the one waiting', () => {
    const { tracker, sent } = setup();
    tracker.later({ audioId: 'a' });
    tracker.start({ audioId: 'b' });
    vi.runAllTimers();
    expect(sent.map((m) => m.type === 'preview' && m.payload.audioId)).toEqual(['b']);
  });

  it('later does not start again the sample that already sounds', () => {
    const { tracker, sent, report } = setup();
    tracker.start({ audioId: 'a' });
    report('a', 'playing');
    tracker.later({ audioId: 'a' });
    vi.runAllTimers();
    expect(sent).toHaveLength(1);
    report('a', 'ended');
    tracker.later({ audioId: 'a' });
    vi.runAllTimers();
    expect(sent).toHaveLength(2);
  });

  it('with the link down sends nothing and takes no report for what it could not send', () => {
    const { tracker, sent, report, link } = setup({ linkUp: false });
    expect(tracker.start({ audioId: 'a' })).toBe(false);
    report('a', 'playing');
    expect(tracker.shown).toBeNull();
    link.up = true;
    tracker.start({ audioId: 'b' });
    expect(sent).toHaveLength(1);
  });

  it('reset forgets the preview: its reports no longer show', () => {
    const { tracker, report } = setup();
    tracker.start({ audioId: 'a' });
    report('a', 'playing');
    tracker.reset();
    expect(tracker.shown).toBeNull();
    report('a', 'playing');
    expect(tracker.shown).toBeNull();
  });
});

describe('Auto-preview choice', () => {
  const storeOf = (value: string | null) => () => ({ getItem: () => value });

  it.each<[string, string | null, boolean]>([
    ['on', '1', true],
    ['off', '0', false],
    ['never stored', null, false],
    ['something else', 'true', false],
  ])('reads %s', (_name, value, on) => {
    expect(readAutoPreview(storeOf(value))).toBe(on);
  });

  it.each<[string, () => Pick<Storage, 'getItem'> | null]>([
    ['no storage', () => null],
    ['storage that cannot be reached', () => { throw new DOMException('denied', 'SecurityError'); }],
    ['storage that fails to read', () => ({ getItem: () => { throw new Error('broken'); } })],
  ])('reads off with %s', (_name, store) => {
    expect(readAutoPreview(store)).toBe(false);
  });

  it('writes the choice, and survives storage that refuses it', () => {
    const kept = new Map<string, string>();
    const store = () => ({ setItem: (k: string, v: string) => void kept.set(k, v), getItem: (k: string) => kept.get(k) ?? null });
    writeAutoPreview(true, store);
    expect(readAutoPreview(store)).toBe(true);
    writeAutoPreview(false, store);
    expect(readAutoPreview(store)).toBe(false);
    expect(() => writeAutoPreview(true, () => ({ setItem: () => { throw new DOMException('full', 'QuotaExceededError'); } }))).not.toThrow();
    expect(() => writeAutoPreview(true, () => { throw new Error('denied'); })).not.toThrow();
  });
});
