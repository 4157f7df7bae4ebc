import type { VNode } from 'preact';
import { describe, expect, it } from 'vitest';
import type { Outgoing } from '../../src/lib/codec';
import { decode } from '../../src/lib/codec';
import type { SaveView } from '../../src/save';
import { SaveControls, saveMessage, SaveTracker } from '../../src/save';

function tracker(open = true) {
  const sent: Outgoing[] = [];
  const views: SaveView[] = [];
  const saves = new SaveTracker((message) => {
    sent.push(message);
    return open;
  }, (view) => views.push(view));
  return { saves, sent, views };
}

/** The elements of a rendered tree, depth first; components without hooks render here. */
function elements(node: unknown): VNode<Record<string, unknown>>[] {
  if (node === null || typeof node !== 'object') return [];
  if (Array.isArray(node)) return node.flatMap(elements);
  const vnode = node as VNode<Record<string, unknown>>;
  if (typeof vnode.type === 'function') return elements((vnode.type as (props: unknown) => unknown)(vnode.props));
  return [vnode, ...elements(vnode.props.children)];
}

function text(node: unknown): string {
  if (typeof node === 'string' || typeof node === 'number') return String(node);
  if (Array.isArray(node)) return node.map(text).join('');
  if (node !== null && typeof node === 'object') return text((node as VNode<{ children?: unknown }>).props.children);
  return '';
}

function buttons(view: SaveView, canSave = true, calls: string[] = []) {
  const tree = SaveControls({ view, canSave, onSave: (kind) => calls.push(kind), onChooseFolder: () => calls.push('choose') });
  return elements(tree).filter((element) => element.type === 'button');
}

describe('the save tracker', () => {
  it('asks where saves go on every open and forgets it on close', () => {
    const { saves, sent } = tracker();
    saves.opened();
    expect(sent).toEqual([{ type: 'save-folder', payload: null }]);
    saves.folderIs('/home/u/Music/Vantrel');
    expect(saves.current.folder).toBe('/home/u/Music/Vantrel');
    saves.closed();
    expect(saves.current).toEqual({ folder: null, shown: null });
  });

  it('sends a save with the sample name, one at a time, and shows how it went', () => {
    const { saves, sent } = tracker();
    expect(saves.save('midi', 'Break 96')).toBe(false); // the plug-in has not said it can save
    saves.folderIs('/f');
    expect(saves.save('midi', 'Break 96')).toBe(true);
    expect(saves.save('audio', 'Break 96')).toBe(false);
    expect(sent).toEqual([{ type: 'save-midi', payload: { name: 'Break 96' } }]);
    expect(saveMessage(saves.current.shown)).toBe('Saving the MIDI file…');

    const saved = decode(JSON.stringify({ type: 'saved', payload: { kind: 'midi', folder: '/g', files: ['Break 96.mid'] } }));
    expect(saved?.type).toBe('save');
    if (saved?.type === 'save') saves.report(saved.payload);
    expect(saveMessage(saves.current.shown)).toBe('Saved Break 96.mid in /g');
    expect(saves.current.folder).toBe('/g');

    expect(saves.save('audio', 'Break 96')).toBe(true);
    expect(sent.at(-1)).toEqual({ type: 'save-audio', payload: { name: 'Break 96' } });
    const failed = decode(JSON.stringify({ type: 'save-failed', payload: { kind: 'audio', reason: 'Cannot write to /g:\nRead-only file system' } }));
    if (failed?.type === 'save') saves.report(failed.payload);
    expect(saveMessage(saves.current.shown)).toBe('Not saved: Cannot write to /g: Read-only file system');
  });

  it('shows nothing under way when the socket is not open', () => {
    const { saves } = tracker(false);
    saves.folderIs('/f');
    expect(saves.save('audio', 'x')).toBe(false);
    expect(saves.current.shown).toBeNull();
    expect(saves.chooseFolder()).toBe(false);
  });

  it('counts the files of an audio save', () => {
    expect(saveMessage({ phase: 'done', kind: 'audio', saved: true, folder: '/f', files: ['L.wav', 'L - slice 01.wav'] }))
      .toBe('Saved 2 files in /f');
  });
});

describe('the save messages from the plug-in', () => {
  it.each<[string, unknown]>([
    ['saved without files', { type: 'saved', payload: { kind: 'midi', folder: '/f' } }],
    ['saved of an unknown kind', { type: 'saved', payload: { kind: 'mp3', folder: '/f', files: [] } }],
    ['a file that is no text', { type: 'saved', payload: { kind: 'audio', folder: '/f', files: [7] } }],
    ['a failure without a reason', { type: 'save-failed', payload: { kind: 'midi', reason: ' ' } }],
    ['a folder that is no text', { type: 'save-folder', payload: { folder: ['/f'] } }],
  ])('ignores %s', (_name, message) => {
    expect(decode(JSON.stringify(message))).toBeNull();
  });

  it('reads a folder as one line', () => {
    expect(decode(JSON.stringify({ type: 'save-folder', payload: { folder: '/home/u/My\u0007Loops' } })))
      .toEqual({ type: 'save-folder', payload: { folder: '/home/u/My Loops' } });
  });
});

describe('the save controls', () => {
  const view: SaveView = { folder: '/home/u/Music/Vantrel', shown: null };

  it('are hidden for a plug-in that never told a folder', () => {
    expect(SaveControls({ view: { folder: null, shown: null }, canSave: true, onSave: () => {}, onChooseFolder: () => {} })).toBeNull();
  });

  it('offer both saves and the folder, each a button that keys reach', () => {
    const calls: string[] = [];
    const found = buttons(view, true, calls);
    expect(found.map((button) => text(button.props.children))).toEqual(['Save slices as MIDI', 'Save as audio', 'Change…']);
    for (const button of found) {
      expect(button.props.type).toBe('button');
      expect(button.props.disabled).toBeFalsy();
      (button.props.onClick as () => void)();
    }
    expect(calls).toEqual(['midi', 'audio', 'choose']);
    expect(found[2]!.props['aria-label']).toBe('Change the save folder, now /home/u/Music/Vantrel');
  });

  it('are disabled while a save is under way or nothing can be saved, the folder still changeable', () => {
    const saving = buttons({ ...view, shown: { phase: 'saving', kind: 'midi' } });
    expect(saving.map((button) => Boolean(button.props.disabled))).toEqual([true, true, false]);
    const loading = buttons(view, false);
    expect(loading.map((button) => Boolean(button.props.disabled))).toEqual([true, true, false]);
  });

  it('say how the last save went in a live status line', () => {
    const tree = SaveControls({
      view: { ...view, shown: { phase: 'done', kind: 'audio', saved: false, reason: 'Cannot write to /f' } },
      canSave: true, onSave: () => {}, onChooseFolder: () => {},
    });
    const status = elements(tree).find((element) => element.props.role === 'status');
    expect(status?.props['aria-live']).toBe('polite');
    expect(status?.props.class).toBe('save-result failed');
    expect(text(status?.props.children)).toBe('Not saved: Cannot write to /f');
  });
});
