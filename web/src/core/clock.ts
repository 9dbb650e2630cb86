/**
 * Time as the data core and the engines read it: the offline queue and the email actions, the
 * IMAP engine, search and the MIME builder each hold a clock instead of calling `Date.now()`, so a
 * test can pin the date, move time by hours or skip a pause without faking the platform's timers.
 */

export interface Clock {
  /** Milliseconds since the epoch. */
  now(): number;
}

/** A clock that can also wait: the sync engine's pauses between folders and after failures. */
export interface PausingClock extends Clock {
  sleep(ms: number): Promise<void>;
}

export const systemClock: PausingClock = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

/** Whole Unix seconds of a time in milliseconds, rounded down: the unit of the database's columns. */
export function unixSeconds(ms: number): number {
  return Math.floor(ms / 1000);
}

/**
 * A module's clock whose parts a test can replace. Readers call through this object, so a
 * replacement made after they were loaded still reaches them.
 */
export interface ReplaceableClock extends PausingClock {
  /** Replaces some of the parts; null puts the system's back. */
  replace(parts: Partial<PausingClock> | null): void;
}

export function replaceableClock(): ReplaceableClock {
  let current: PausingClock = systemClock;
  return {
    now: () => current.now(),
    sleep: (ms) => current.sleep(ms),
    replace: (parts) => {
      current = parts ? { ...systemClock, ...parts } : systemClock;
    },
  };
}
