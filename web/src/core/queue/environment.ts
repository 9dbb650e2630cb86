/**
 * What the offline queue and the email actions take from the world around them: the clock, fresh
 * ids and whether the machine is online. One seam for all three, so a test can move time by hours
 * or go offline without faking the platform's timers.
 */
import { systemClock, unixSeconds, type Clock } from "../clock";
import { useUiStore } from "../../stores/uiStore";

export interface QueueEnvironment extends Clock {
  randomId(): string;
  isOnline(): boolean;
}

const platform: QueueEnvironment = {
  now: systemClock.now,
  randomId: () => crypto.randomUUID(),
  // The app root keeps this flag in step with the system's online and offline signals.
  isOnline: () => useUiStore.getState().isOnline,
};

let current: QueueEnvironment = platform;

export const queueEnvironment: QueueEnvironment = {
  now: () => current.now(),
  randomId: () => current.randomId(),
  isOnline: () => current.isOnline(),
};

/** The current Unix time in whole seconds, rounded down: the unit of the queue's columns. */
export function nowSeconds(): number {
  return unixSeconds(queueEnvironment.now());
}

/** Test seam: replaces some of the three; null goes back to the platform's own. */
export function setQueueEnvironmentForTests(overrides: Partial<QueueEnvironment> | null): void {
  current = overrides ? { ...platform, ...overrides } : platform;
}
