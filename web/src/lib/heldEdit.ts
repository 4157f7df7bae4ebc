/**
 * Whether the user's edit of a value the plug-in owns is still shown once the plug-in
 * reports `reported`: only while that is a value the page sent on the way to the edit's
 * last. Its echo ends the hold, and so does anything else (a host change, a refusal,
 * the value from before the edit), so the page never shows a value of its own for long.
 */
export function stillHeld<T>(held: T, reported: T, sent: readonly T[], same: (a: T, b: T) => boolean): boolean {
  return !same(held, reported) && sent.some((earlier) => same(earlier, reported));
}
