/** How numbers are shown; values from the plug-in are single-precision floats. */

/** Drops the float noise (0.009999999776482582 -> 0.01) and trailing zeros. */
export function formatNumber(value: number, maxDecimals: number): string {
  const clean = Number(Math.fround(value).toPrecision(6));
  const fixed = clean.toFixed(maxDecimals);
  const trimmed = fixed.includes('.') ? fixed.replace(/\.?0+$/, '') : fixed;
  return trimmed === '-0' ? '0' : trimmed;
}

export function formatSeconds(value: number): string {
  const abs = Math.abs(value);
  return formatNumber(value, abs < 1 ? 3 : abs < 10 ? 2 : 1);
}

export function formatSemitones(value: number): string {
  const text = formatNumber(value, 2);
  return value > 0 && text !== '0' ? `+${text}` : text;
}

export function formatBeats(beats: number): string {
  const clean = Number(Math.fround(beats).toPrecision(6));
  if (clean > 0 && clean < 1) {
    const denominator = Math.round(1 / clean);
    if (Math.abs(1 / denominator - clean) < 1e-6) return `1/${denominator}`;
  }
  return formatNumber(clean, 3);
}

export function formatDuration(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '';
  if (seconds < 10) return `${formatNumber(seconds, 2)} s`;
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}
