import { RANGES } from '../lib/ranges';

/** The loudness every preview is brought to, so that rows heard one after another sound alike. */
export const PREVIEW_TARGET_LUFS = -16;

/**
 * The gain that brings a sample of this loudness to the target, within the plug-in's
 * range for it (to 0.01 dB); none for a sample whose loudness is not known, which then
 * plays as it is.
 */
export function levelMatchGainDb(loudnessLufs: number | null | undefined): number | undefined {
  if (typeof loudnessLufs !== 'number' || !Number.isFinite(loudnessLufs)) return undefined;
  const limit = RANGES.previewGainMaxDb;
  const gain = Math.min(limit, Math.max(-limit, PREVIEW_TARGET_LUFS - loudnessLufs));
  // Rounded so the message carries no float noise; -0 reads as 0.
  return Math.round(gain * 100) / 100 + 0;
}
