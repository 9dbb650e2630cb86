/**
 * The user's mail actions as the floors below them reach them. The rules engine, the smart labels
 * and unsubscribing run inside the sync and services, which may not import the actions module;
 * that module hands its operations in here as it loads, so a rule changes a thread through
 * exactly the path a click would (the list at once, the database, then the server or the queue).
 */

export interface MailActionOutcome {
  success: boolean;
  queued?: true;
  error?: string;
}

export interface MailActionPort {
  addThreadLabel(accountId: string, threadId: string, labelId: string): Promise<MailActionOutcome>;
  removeThreadLabel(accountId: string, threadId: string, labelId: string): Promise<MailActionOutcome>;
  markThreadRead(accountId: string, threadId: string, messageIds: string[], read: boolean): Promise<MailActionOutcome>;
  starThread(accountId: string, threadId: string, messageIds: string[], starred: boolean): Promise<MailActionOutcome>;
  sendEmail(accountId: string, rawBase64Url: string, threadId?: string): Promise<MailActionOutcome>;
}

let port: MailActionPort | null = null;

export function provideMailActions(next: MailActionPort | null): void {
  port = next;
}

/** The registered operations; throws while the actions module has not loaded in this window. */
export function mailActions(): MailActionPort {
  if (!port) throw new Error("mail actions are not available in this window");
  return port;
}
