export interface ChoiceOption<T extends string> {
  value: T;
  label: string;
  title?: string;
}

interface ChoiceProps<T extends string> {
  label: string;
  /** Shown after the label, not part of the accessible name. */
  hint?: string;
  options: ReadonlyArray<ChoiceOption<T>>;
  value: T;
  disabled?: boolean;
  onChange(value: T): void;
}

/** A segmented control with the keyboard behaviour of a radio group. */
export function Choice<T extends string>({ label, hint, options, value, disabled = false, onChange }: ChoiceProps<T>) {
  const pick = (next: T) => {
    if (!disabled && next !== value) onChange(next);
  };
  const onKeyDown = (e: KeyboardEvent, index: number) => {
    const step = e.key === 'ArrowRight' || e.key === 'ArrowDown' ? 1 : e.key === 'ArrowLeft' || e.key === 'ArrowUp' ? -1 : 0;
    if (step === 0) return;
    e.preventDefault();
    e.stopPropagation();
    const next = (index + step + options.length) % options.length;
    const buttons = (e.currentTarget as HTMLElement).parentElement?.querySelectorAll<HTMLElement>('[role="radio"]');
    buttons?.[next]?.focus();
    pick(options[next]!.value);
  };
  const labelId = `ctl-${label.toLowerCase().replace(/\s+/g, '-')}-label`;
  return (
    <div class={`control choice${disabled ? ' disabled' : ''}`}>
      <span class="control-label" id={labelId}>
        {label}
        {hint && <span class="unit" aria-hidden="true"> ({hint})</span>}
      </span>
      <div class="segmented" role="radiogroup" aria-labelledby={labelId} aria-disabled={disabled}>
        {options.map((option, index) => {
          const checked = option.value === value;
          return (
            <button
              key={option.value}
              type="button"
              role="radio"
              aria-checked={checked}
              title={option.title}
              disabled={disabled}
              tabIndex={checked ? 0 : -1}
              onClick={() => pick(option.value)}
              onKeyDown={(e) => onKeyDown(e, index)}
            >
              {option.label}
            </button>
          );
        })}
      </div>
    </div>
  );
}
