import { describe, expect, it } from 'vitest';
import type { OnsetsSeen } from '../../src/lib/onsets';
import { ONSETS_KEPT, rememberOnsets } from '../../src/lib/onsets';

const report = (audioId: string, time = 0.5) => ({ audioId, onsets: [{ time, strength: 1 }] });

describe('the onsets seen', () => {
  it('keeps each audio\'s, the newest report of it replacing the one before', () => {
    let seen: OnsetsSeen = new Map();
    seen = rememberOnsets(seen, report('a'));
    seen = rememberOnsets(seen, report('b'));
    seen = rememberOnsets(seen, report('a', 0.75));
    expect([...seen.keys()]).toEqual(['b', 'a']);
    expect(seen.get('a')).toEqual([{ time: 0.75, strength: 1 }]);
  });

  it('forgets the audio reported longest ago beyond the few it keeps', () => {
    let seen: OnsetsSeen = new Map();
    for (let i = 0; i <= ONSETS_KEPT; i++) seen = rememberOnsets(seen, report(`a-${i}`));
    expect(seen.size).toBe(ONSETS_KEPT);
    expect(seen.has('a-0')).toBe(false);
    expect(seen.has(`a-${ONSETS_KEPT}`)).toBe(true);
  });
});
