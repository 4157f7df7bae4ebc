import type { RefObject } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { PreviewControls } from '../preview';
import type { SampleInfo } from '../service';

export interface RowSelection {
  selected: number;
  /** The sample list, which keeps the focus itself. */
  list: RefObject<HTMLDivElement>;
  /** The selected row's sample cell: the focus a screen reader follows. */
  activeId: string | undefined;
  select(index: number): void;
  /** Back to the first row, for a new list. */
  reset(): void;
  /** Keys of the list and of the search box, which points at the same row. */
  onKeyDown(e: KeyboardEvent): void;
}

interface SelectionActions {
  preview: PreviewControls;
  /** Enter: load the row's sample. */
  choose(index: number): void;
  /** M: list the sounds like the row's sample. */
  similar(index: number): void;
}

/** Owns the selected row and the keys that move it, preview it and load it. */
export function useRowSelection(items: readonly SampleInfo[], { preview, choose, similar }: SelectionActions): RowSelection {
  const [selected, setSelected] = useState(0);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    list.current?.querySelector(`[data-index="${selected}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [selected]);

  const onKeyDown = (e: KeyboardEvent) => {
    // Escape stops a preview first; in the search box it clears the text only when none sounds.
    if (e.key === 'Escape') {
      if (preview.stop()) {
        e.preventDefault();
        e.stopPropagation();
      }
      return;
    }
    // Space is the list's own (in the search box it types a space); it must not scroll.
    if (e.key === ' ' && e.target === list.current) {
      e.preventDefault();
      e.stopPropagation();
      const sample = items[selected];
      if (sample && !e.repeat) preview.toggle(sample);
      return;
    }
    // M too is the list's own; in the search box it types.
    if ((e.key === 'm' || e.key === 'M') && e.target === list.current && !e.ctrlKey && !e.metaKey && !e.altKey) {
      e.preventDefault();
      e.stopPropagation();
      if (items[selected] && !e.repeat) similar(selected);
      return;
    }
    if (items.length === 0) return;
    let next = selected;
    if (e.key === 'ArrowDown') next = Math.min(items.length - 1, selected + 1);
    else if (e.key === 'ArrowUp') next = Math.max(0, selected - 1);
    else if (e.key === 'Home' && e.currentTarget === list.current) next = 0;
    else if (e.key === 'End' && e.currentTarget === list.current) next = items.length - 1;
    else if (e.key === 'Enter') {
      e.preventDefault();
      e.stopPropagation();
      choose(selected);
      return;
    } else return;
    e.preventDefault();
    e.stopPropagation();
    if (next === selected) return;
    setSelected(next);
    preview.moved(items[next]!);
  };

  const activeId = items[selected] ? `sample-${items[selected]!.id}-cell` : undefined;
  return { selected, list, activeId, select: setSelected, reset: () => setSelected(0), onKeyDown };
}
