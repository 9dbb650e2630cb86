/**
 * What the offline queue and the email actions take from the world around them: the clock, fresh
 * ids and whether the machine is online. One seam for all three, so a test can move time by hours
 * or go offline without faking the platform's timers.
 */
import { systemClock, unixSeconds, type Clock } from "../clock";

export interface QueueEnvironment extends Clock {
  randomId(): string;
  isOnline(): boolean;
}

// Whether the machine is online is the view state's to say: the app root keeps its flag in step with
// the system's online and offline signals, and the store that holds it plugs itself in here as it
// loads. Before that nothing has said otherwise, and the flag itself starts as online.
let onlineFlag: () => boolean = () => true;

const platform: QueueEnvironment = {
  now: systemClock.now,
  randomId: () => crypto.randomUUID(),
  isOnline: () => onlineFlag(),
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

/** Where the platform's `isOnline` reads the machine's state from. */
export function followOnlineFlag(read: () => boolean): void {
  onlineFlag = read;
}

/** Test seam: replaces some of the three; null goes back to the platform's own. */
export function setQueueEnvironmentForTests(overrides: Partial<QueueEnvironment> | null): void {
  current = overrides ? { ...platform, ...overrides } : platform;
}
