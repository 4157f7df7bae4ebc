import type { Outgoing, SaveKind, SaveReport } from '../lib/codec';

/** What the save controls show: nothing yet, a save under way, or how the last one went. */
export type SaveShown = null | { phase: 'saving'; kind: SaveKind } | ({ phase: 'done' } & SaveReport);

export interface SaveView {
  /** Where the plug-in saves; null until it says, and from a plug-in that cannot save. */
  folder: string | null;
  shown: SaveShown;
}

/**
 * Saves of the loop's slices through the plug-in: the folder it reports, the save asked
 * for and how the last one went (a save from the editor's drag handles is reported too).
 */
export class SaveTracker {
  private view: SaveView = { folder: null, shown: null };

  constructor(
    private readonly send: (message: Outgoing) => boolean,
    private readonly changed: (view: SaveView) => void,
  ) {}

  get current(): SaveView {
    return this.view;
  }

  /** Every open: asks where saves go; only a plug-in that answers can save. */
  opened(): void {
    this.send({ type: 'save-folder', payload: null });
  }

  /** The socket closed: nothing under way will be answered. */
  closed(): void {
    this.update({ folder: null, shown: null });
  }

  /** False when nothing was sent: one save at a time, and only to a plug-in that can. */
  save(kind: SaveKind, name: string): boolean {
    if (this.view.folder === null || this.view.shown?.phase === 'saving') return false;
    if (!this.send({ type: kind === 'midi' ? 'save-midi' : 'save-audio', payload: { name } })) return false;
    this.update({ ...this.view, shown: { phase: 'saving', kind } });
    return true;
  }

  /** Asks the plug-in to open its folder chooser; the folder comes back when chosen. */
  chooseFolder(): boolean {
    return this.view.folder !== null && this.send({ type: 'choose-folder', payload: null });
  }

  folderIs(folder: string): void {
    this.update({ ...this.view, folder });
  }

  report(report: SaveReport): void {
    this.update({ folder: report.saved ? report.folder : this.view.folder, shown: { phase: 'done', ...report } });
  }

  private update(view: SaveView): void {
    this.view = view;
    this.changed(view);
  }
}

/** The line that says how a save went. */
export function saveMessage(shown: SaveShown): string | null {
  if (shown === null) return null;
  const what = shown.kind === 'midi' ? 'MIDI file' : 'audio files';
  if (shown.phase === 'saving') return `Saving the ${what}…`;
  if (!shown.saved) return `Not saved: ${shown.reason}`;
  const files = shown.files.length === 1 ? shown.files[0]! : `${shown.files.length} files`;
  return `Saved ${files} in ${shown.folder}`;
}
