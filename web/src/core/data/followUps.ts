/**
 * Follow-up reminders ("remind me if no reply comes"). Placeholder until reminders land: recording
 * one answers "not implemented: setFollowUpReminder", and its callers keep the send as it was.
 */

export interface FollowUpReminderInput {
  accountId: string;
  threadId: string;
  /** The message answered; null for a new message. */
  messageId: string | null;
  /** UNIX seconds. */
  remindAt: number;
}

export function setFollowUpReminder(_input: FollowUpReminderInput): Promise<void> {
  return Promise.reject(new Error("not implemented: setFollowUpReminder"));
}
