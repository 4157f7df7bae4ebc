import { useHeld } from './useHeld';

interface ToggleProps {
  label: string;
  value: boolean;
  disabled?: boolean;
  onSend(value: boolean): void;
}

export function Toggle({ label, value, disabled = false, onSend }: ToggleProps) {
  const [shown, hold] = useHeld(value);
  const id = `ctl-${label.toLowerCase().replace(/\s+/g, '-')}`;
  return (
    <div class={`control toggle${disabled ? ' disabled' : ''}`}>
      {/* A real label, so a disabled switch's dimmed label is that of an inactive control. */}
      <label class="control-label" for={id}>{label}</label>
      <button
        id={id}
        type="button"
        class="switch"
        aria-pressed={shown}
        disabled={disabled}
        onClick={() => {
          hold(!shown);
          onSend(!shown);
        }}
      >
        <span class="switch-knob" aria-hidden="true" />
        <span class="sr-only">{label}</span>
        <span class="switch-text" aria-hidden="true">{shown ? 'On' : 'Off'}</span>
      </button>
    </div>
  );
}
