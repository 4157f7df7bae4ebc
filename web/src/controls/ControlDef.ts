/** How a setting's value maps onto a slider's travel, its text and its keys. */
export interface ControlDef {
  label: string;
  unit: string;
  /** Spoken unit for aria-valuetext. */
  spokenUnit: string;
  min: number;
  max: number;
  toPos(value: number): number;
  fromPos(pos: number): number;
  format(value: number): string;
  /** aria-valuetext when the number and unit would mislead (silence for Gain); undefined for the usual. */
  speak?(value: number): string | undefined;
  /** The next value for an arrow or page key. */
  step(value: number, direction: 1 | -1, big: boolean, fine: boolean): number;
  parse(text: string): number | null;
}
