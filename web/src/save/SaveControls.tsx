import type { SaveKind } from '../lib/codec';
import type { SaveView } from './SaveTracker';
import { saveMessage } from './SaveTracker';

interface SaveControlsProps {
  view: SaveView;
  /** A loop is loaded and plays: its slices can be saved. */
  canSave: boolean;
  onSave(kind: SaveKind): void;
  onChooseFolder(): void;
}

/** The loop's slices out as MIDI or audio, where they go, and how the last save went. */
export function SaveControls({ view, canSave, onSave, onChooseFolder }: SaveControlsProps) {
  // An older plug-in never tells a folder: it cannot save.
  if (view.folder === null) return null;
  const saving = view.shown?.phase === 'saving';
  const message = saveMessage(view.shown);
  const failed = view.shown?.phase === 'done' && !view.shown.saved;
  return (
    <div class="save-controls" role="group" aria-label="Save">
      <div class="save-actions">
        <button type="button" disabled={!canSave || saving} onClick={() => onSave('midi')}>
          Save slices as MIDI
        </button>
        <button type="button" disabled={!canSave || saving} onClick={() => onSave('audio')}>
          Save as audio
        </button>
      </div>
      <div class="save-folder">
        <span class="save-folder-label">Saves go to</span>{' '}
        <span class="save-folder-path" title={view.folder}>{view.folder}</span>{' '}
        <button type="button" class="link-button" onClick={onChooseFolder} aria-label={`Change the save folder, now ${view.folder}`}>
          Change…
        </button>
      </div>
      <p class={`save-result${failed ? ' failed' : ''}`} role="status" aria-live="polite">{message ?? ''}</p>
    </div>
  );
}
