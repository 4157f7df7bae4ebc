import type { VNode } from 'preact';
import { describe, expect, it } from 'vitest';
import { Choice, SENSITIVITY, Slider } from '../../src/controls';
import type { GestureId, SliceMode } from '../../src/lib/codec';
import type { Slicing } from '../../src/sample';
import { SliceModeControls } from '../../src/sample';

/** The components the controls are made of, unrendered, with their props. */
function parts(node: unknown): VNode<Record<string, unknown>>[] {
  const vnode = node as VNode<{ children?: unknown }>;
  const children = vnode.props.children;
  return (Array.isArray(children) ? children : [children]).filter((c): c is VNode<Record<string, unknown>> => typeof c === 'object' && c !== null);
}

function controls(mode: SliceMode) {
  const said: unknown[] = [];
  const slicing = {
    mode, sensitivity: 35, markers: [], trim: null, rootNote: 60, onsets: [], duration: 8, beatStarts: [],
    setMode: (value: SliceMode) => said.push(['slice_mode', value]),
    setSensitivity: (value: number) => said.push(['sensitivity', value]),
    setMarkers: () => {}, setTrim: () => {}, setRootNote: () => {},
  } satisfies Slicing;
  const gesture = (id: GestureId) => (active: boolean) => said.push(['gesture', id, active]);
  const found = parts(SliceModeControls({ slicing, gesture }));
  return { said, choice: found.find((p) => (p.type as unknown) === Choice), slider: found.find((p) => (p.type as unknown) === Slider) };
}

describe('the slice mode control', () => {
  it('offers Beats, Transients and Manual, showing the plug-in\'s', () => {
    const { choice } = controls('manual');
    expect(choice?.props.label).toBe('Slice mode');
    expect((choice?.props.options as Array<{ value: string; label: string }>).map((o) => [o.value, o.label]))
      .toEqual([['beats', 'Beats'], ['transients', 'Transients'], ['manual', 'Manual']]);
    expect(choice?.props.value).toBe('manual');
  });

  it('sends the mode picked', () => {
    const { choice, said } = controls('beats');
    (choice?.props.onChange as (v: SliceMode) => void)('transients');
    expect(said).toEqual([['slice_mode', 'transients']]);
  });

  it.each<[SliceMode, boolean]>([['beats', false], ['transients', true], ['manual', false]])('in %s shows the sensitivity: %s', (mode, shown) => {
    expect(controls(mode).slider !== undefined).toBe(shown);
  });

  it('shows the plug-in\'s sensitivity, sends a new one, and wraps its drags in the host parameter\'s gestures', () => {
    const { slider, said } = controls('transients');
    expect(slider?.props.def).toBe(SENSITIVITY);
    expect(slider?.props.value).toBe(35);
    (slider?.props.onGesture as (active: boolean) => void)(true);
    (slider?.props.onSend as (v: number) => void)(70);
    (slider?.props.onGesture as (active: boolean) => void)(false);
    expect(said).toEqual([['gesture', 'sensitivity', true], ['sensitivity', 70], ['gesture', 'sensitivity', false]]);
  });
});
