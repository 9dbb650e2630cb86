/**
 * Placeholder for snoozing, which a later change replaces in place. Until then nothing is ever
 * snoozed, so there is never a snooze to cancel.
 */

/** Clears the thread's snooze, when it has one, without putting it back into the inbox. */
export async function cancelSnooze(_accountId: string, _threadId: string): Promise<void> {}
