export interface BackoffOptions {
  initialMs: number;
  maxMs: number;
  /** 0..1, the share of each delay that is random. */
  jitter: number;
}

export const SOCKET_BACKOFF: BackoffOptions = { initialMs: 250, maxMs: 5000, jitter: 0.25 };

/** Delays that double from initialMs up to maxMs; reset() after a successful open. */
export class Backoff {
  private attempt = 0;

  constructor(private readonly options: BackoffOptions = SOCKET_BACKOFF, private readonly random: () => number = Math.random) {}

  next(): number {
    const base = Math.min(this.options.maxMs, this.options.initialMs * 2 ** this.attempt);
    if (base < this.options.maxMs) this.attempt++;
    // Spread the retries of several editors so they do not hit the plug-in together.
    return Math.round(base * (1 - this.options.jitter * this.random()));
  }

  reset(): void {
    this.attempt = 0;
  }
}
