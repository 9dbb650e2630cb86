/**
 * The search modules' notion of "now": saved searches name days relative to today, and the hybrid
 * ranking weighs a thread by its age. Tests pin it instead of faking the whole Date.
 */
import { replaceableClock } from "../clock";

const clock = replaceableClock();

export function searchNow(): number {
  return clock.now();
}

/** Test seam: a fixed or moving clock; null goes back to the system clock. */
export function setSearchClockForTests(now: (() => number) | null): void {
  clock.replace(now ? { now } : null);
}
