/**
 * Lit keys, kept outside the component tree: note reports can come a thousand a
 * second, so they only count here and the DOM is touched once per animation frame.
 */
export class NoteLights {
  private readonly held = new Uint16Array(128);
  private readonly dirty = new Set<number>();
  private readonly elements = new Map<number, HTMLElement>();
  private frame: number | null = null;

  constructor(private readonly schedule: (fn: () => void) => number = (fn) => requestAnimationFrame(fn)) {}

  attach(note: number, element: HTMLElement | null): void {
    if (element === null) {
      this.elements.delete(note);
      return;
    }
    this.elements.set(note, element);
    element.classList.toggle('lit', this.held[note]! > 0);
  }

  report(note: number, on: boolean): void {
    if (note < 0 || note > 127) return;
    const before = this.held[note]!;
    // Counts per key so a key held on two channels stays lit until both let go.
    this.held[note] = on ? Math.min(before + 1, 0xffff) : Math.max(before - 1, 0);
    if ((before > 0) !== (this.held[note]! > 0)) this.mark(note);
  }

  clear(): void {
    for (let note = 0; note < 128; note++) {
      if (this.held[note]! > 0) {
        this.held[note] = 0;
        this.mark(note);
      }
    }
  }

  isLit(note: number): boolean {
    return this.held[note]! > 0;
  }

  private mark(note: number): void {
    this.dirty.add(note);
    if (this.frame === null) this.frame = this.schedule(() => this.paint());
  }

  private paint(): void {
    this.frame = null;
    for (const note of this.dirty) this.elements.get(note)?.classList.toggle('lit', this.held[note]! > 0);
    this.dirty.clear();
  }
}
