/**
 * Placeholder for snoozing, which a later change replaces in place. Until then nothing is ever
 * snoozed, so there is never a snooze to cancel.
 */

/** Clears the thread's snooze, when it has one, without putting it back into the inbox. */
export async function cancelSnooze(_accountId: string, _threadId: string): Promise<void> {}

/**
 * Snoozes the thread until `until` (Unix milliseconds, or seconds when below 10^12). Not built
 * yet: it rejects and leaves the thread where it is.
 */
export function snoozeThread(_accountId: string, _threadId: string, _until: number): Promise<void> {
  return Promise.reject(new Error("not implemented"));
}

/** Ends the thread's snooze and gives it back to the inbox. Not built yet: it rejects. */
export function unsnoozeThread(_accountId: string, _threadId: string): Promise<void> {
  return Promise.reject(new Error("not implemented"));
}
