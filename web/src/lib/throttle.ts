export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const realClock: Clock = {
  now: () => performance.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface Throttled<T> {
  push(value: T): void;
  /** Sends a held value now; called when the gesture ends so the final value goes out. */
  flush(): void;
  cancel(): void;
}

/**
 * Sends at most `perSecond` values a second; the first goes at once, and the last one
 * pushed is always sent, on the trailing edge or by flush().
 */
export function throttle<T>(send: (value: T) => void, perSecond = 30, clock: Clock = realClock): Throttled<T> {
  const interval = 1000 / perSecond;
  let last = Number.NEGATIVE_INFINITY;
  let pending: { value: T } | null = null;
  let timer: unknown = null;

  const fire = () => {
    timer = null;
    if (pending === null) return;
    const { value } = pending;
    pending = null;
    last = clock.now();
    send(value);
  };

  return {
    push(value) {
      pending = { value };
      if (timer !== null) return;
      const wait = last + interval - clock.now();
      if (wait <= 0) fire();
      else timer = clock.setTimeout(fire, Math.ceil(wait));
    },
    flush() {
      if (timer !== null) clock.clearTimeout(timer);
      fire();
    },
    cancel() {
      if (timer !== null) clock.clearTimeout(timer);
      timer = null;
      pending = null;
    },
  };
}
