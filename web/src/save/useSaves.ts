import { useCallback, useMemo, useState } from 'preact/hooks';
import type { Outgoing, SaveKind } from '../lib/codec';
import type { SaveView } from './SaveTracker';
import { SaveTracker } from './SaveTracker';

export interface SaveActions {
  view: SaveView;
  save(kind: SaveKind): void;
  chooseFolder(): void;
  tracker: SaveTracker;
}

/** Owns the saves of the loop's slices; name is the loaded sample's, sent with each save. */
export function useSaves(send: (message: Outgoing) => boolean, name: string | null): SaveActions {
  const [view, setView] = useState<SaveView>({ folder: null, shown: null });
  const tracker = useMemo(() => new SaveTracker(send, setView), [send]);
  const save = useCallback((kind: SaveKind) => {
    tracker.save(kind, name ?? '');
  }, [tracker, name]);
  const chooseFolder = useCallback(() => {
    tracker.chooseFolder();
  }, [tracker]);
  return { view, save, chooseFolder, tracker };
}
