// Reads what a component without hooks renders, without a DOM: its element tree as
// Preact's virtual nodes. Components inside it are not rendered, only listed.
import type { ComponentChildren, VNode } from 'preact';

type Props = Record<string, unknown> & { children?: ComponentChildren };

function children(node: VNode): ComponentChildren[] {
  const inner = (node.props as Props).children;
  return Array.isArray(inner) ? inner.flat(Infinity as 1) : [inner];
}

function isVNode(value: unknown): value is VNode {
  return typeof value === 'object' && value !== null && 'type' in value && 'props' in value;
}

/** Every element below and including the node, in document order. */
export function elements(node: ComponentChildren): Array<VNode<Props>> {
  if (!isVNode(node)) return [];
  const own = typeof node.type === 'string' ? [node as VNode<Props>] : [];
  return [...own, ...children(node).flatMap(elements)];
}

/** The text the node shows, as the page would read it (no spaces added between elements). */
export function textOf(node: ComponentChildren): string {
  if (typeof node === 'string' || typeof node === 'number') return String(node);
  if (!isVNode(node) || typeof node.type !== 'string') return '';
  return children(node).map(textOf).join('');
}

/** The first element with this class, or undefined. */
export function byClass(node: ComponentChildren, name: string): VNode<Props> | undefined {
  return elements(node).find((e) => String(e.props.class ?? '').split(' ').includes(name));
}
