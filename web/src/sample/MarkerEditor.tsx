import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { formatSeconds } from '../lib/format';
import {
  addMarker, dragMarker, keptOnsets, MARKER_GAP, markerKeyEdit, markersFrom, MAX_MARKERS, removeMarker, sameMarkers, snapToOnset,
} from '../lib/markers';
import { keyOnOutline, sourceToView, viewToSource } from '../lib/slices';
import type { Slicing } from './useLoadedSample';
import { useHeldEdit } from './useHeldEdit';

/** How near, in pixels, a dragged marker comes to an onset before it snaps to it. */
const SNAP_PIXELS = 8;

interface MarkerEditorProps {
  slicing: Slicing;
  duration: number;
  reversed: boolean;
  /** The waveform, between the markers' lane and their tools. */
  children: ComponentChildren;
}

const count = (n: number) => `${n} ${n === 1 ? 'marker' : 'markers'}`;

/**
 * Manual slicing: the markers on a lane above the waveform, to add (double-click), drag
 * (snapping to an onset near it, Shift for free), remove (double-click on one, Delete) and
 * move with keys. Every change sends the whole list; what is shown is the plug-in's list,
 * or the user's while it is on its way.
 */
export function MarkerEditor({ slicing, duration, reversed, children }: MarkerEditorProps) {
  const edit = useHeldEdit<readonly number[]>(slicing.markers, (next) => slicing.setMarkers([...next]), sameMarkers);
  const markers = edit.shown;
  const lane = useRef<HTMLDivElement>(null);
  const handles = useRef<Array<HTMLDivElement | null>>([]);
  const addButton = useRef<HTMLButtonElement>(null);
  const drag = useRef<{ pointer: number; index: number } | null>(null);
  /** What to focus once the list is drawn: a marker, or the tools when the last one went. */
  const focusAfter = useRef<number | 'tools' | null>(null);
  const [said, say] = useState('');
  const onsetTimes = slicing.onsets.map((onset) => onset.time);

  useEffect(() => {
    const target = focusAfter.current;
    if (target === null) return;
    focusAfter.current = null;
    (target === 'tools' ? addButton.current : handles.current[target])?.focus();
  });

  const width = () => Math.max(1, lane.current?.getBoundingClientRect().width ?? 1);
  const timeAt = (clientX: number) => {
    const rect = lane.current!.getBoundingClientRect();
    return viewToSource((clientX - rect.left) / Math.max(1, rect.width), duration, reversed);
  };
  const snapping = (free: boolean) => ({ duration, onsets: onsetTimes, radius: (SNAP_PIXELS / width()) * duration, free });

  /** A change made at once (add, remove, fill): sent and held until the plug-in answers. */
  const replace = (next: number[], words: string) => {
    edit.change(next);
    edit.settle();
    say(words);
  };
  const add = (time: number, free: boolean) => {
    const { onsets, radius } = snapping(free);
    const snapped = free ? time : snapToOnset(time, onsets, radius);
    const added = addMarker(markers, snapped, duration);
    if (added === null) {
      say(markers.length >= MAX_MARKERS ? `No more markers: ${MAX_MARKERS} at most` : 'No room for a marker there');
      return;
    }
    focusAfter.current = added.index;
    replace(added.markers, `Marker added at ${formatSeconds(snapped)} seconds; ${count(added.markers.length)}`);
  };
  const remove = (index: number) => {
    const next = removeMarker(markers, index);
    replace(next, `Marker ${index + 1} removed; ${count(next.length)}`);
  };
  /** In the middle of the widest gap, for a keyboard user. */
  const addInGap = () => {
    const edges = [0, ...markers, duration];
    let best = 0;
    for (let i = 1; i < edges.length - 1; i++) if (edges[i + 1]! - edges[i]! > edges[best + 1]! - edges[best]!) best = i;
    add((edges[best]! + edges[best + 1]!) / 2, true);
  };
  const fill = (starts: readonly number[], from: string) => {
    const next = markersFrom(starts, duration);
    focusAfter.current = null;
    replace(next, `${count(next.length)} from ${from}`);
  };

  const onPointerDown = (e: PointerEvent, index: number) => {
    if (e.button !== 0) return;
    const el = e.currentTarget as HTMLElement;
    el.setPointerCapture(e.pointerId);
    el.focus();
    drag.current = { pointer: e.pointerId, index };
    e.preventDefault();
  };
  const onPointerMove = (e: PointerEvent) => {
    const d = drag.current;
    if (d === null || d.pointer !== e.pointerId) return;
    edit.change(dragMarker(markers, d.index, timeAt(e.clientX), snapping(e.shiftKey)));
  };
  const onPointerEnd = (e: PointerEvent) => {
    if (drag.current === null || drag.current.pointer !== e.pointerId) return;
    drag.current = null;
    edit.settle();
  };
  const onKeyDown = (e: KeyboardEvent, index: number) => {
    const result = markerKeyEdit(markers, index, { key: keyOnOutline(e.key, reversed), shiftKey: e.shiftKey }, duration);
    if (result === null) return;
    e.preventDefault();
    e.stopPropagation();
    if (result.markers && result.markers.length < markers.length) {
      focusAfter.current = result.focus ?? 'tools';
      remove(index);
      return;
    }
    if (result.markers) edit.change(result.markers);
    else handles.current[result.focus!]?.focus();
  };

  const transients = keptOnsets(slicing.onsets, slicing.sensitivity);
  return (
    <div class="marker-editor">
      <p class="hint marker-help" id="marker-help">
        Double-click to add a marker; drag one to move it (it snaps to a hit, Shift moves it freely); double-click or Delete removes it.
        Tab or Up and Down pick a marker, Left and Right move it (Shift: finer).
      </p>
      <div
        ref={lane}
        class="marker-lane"
        role="group"
        aria-label={`Markers: ${count(markers.length)}`}
        aria-describedby="marker-help"
        onDblClick={(e) => add(timeAt(e.clientX), e.shiftKey)}
      >
        {markers.map((time, index) => (
          <div
            key={index}
            ref={(el) => {
              handles.current[index] = el;
            }}
            class="marker"
            role="slider"
            tabIndex={0}
            aria-label={`Marker ${index + 1} of ${markers.length}`}
            aria-valuemin={0}
            aria-valuemax={duration}
            aria-valuenow={time}
            aria-valuetext={`${formatSeconds(time)} seconds`}
            style={{ left: `${sourceToView(time, duration, reversed) * 100}%` }}
            onPointerDown={(e) => onPointerDown(e, index)}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerEnd}
            onPointerCancel={onPointerEnd}
            onLostPointerCapture={onPointerEnd}
            onDblClick={(e) => {
              e.stopPropagation();
              remove(index);
            }}
            onKeyDown={(e) => onKeyDown(e, index)}
            onKeyUp={() => edit.settle()}
          />
        ))}
      </div>
      <div class="marker-wave" onDblClick={(e) => add(timeAt(e.clientX), e.shiftKey)}>
        {children}
        {markers.map((time, index) => (
          <span key={index} class="marker-line" aria-hidden="true" style={{ left: `${sourceToView(time, duration, reversed) * 100}%` }} />
        ))}
      </div>
      <div class="marker-tools" role="group" aria-label="Marker tools">
        <button ref={addButton} type="button" onClick={addInGap} disabled={markers.length >= MAX_MARKERS || duration <= 2 * MARKER_GAP}>Add marker</button>
        <button type="button" onClick={() => fill(transients, 'transients')} disabled={slicing.onsets.length === 0}
          title="Markers at the hits the sensitivity keeps">
          From transients
        </button>
        <button type="button" onClick={() => fill(slicing.beatStarts, 'beats')} disabled={slicing.beatStarts.length === 0}
          title="Markers at the equal slices of Slice length">
          From beats
        </button>
      </div>
      <p class="sr-only" role="status">{said}</p>
    </div>
  );
}
