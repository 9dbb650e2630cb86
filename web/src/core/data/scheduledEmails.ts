/**
 * The send-later queue (`scheduled_emails`). Placeholder until the scheduled-send work lands: every
 * write answers "not implemented: <name>", so a caller shows its failure and never claims a message
 * was scheduled. Tests put a store keeping the contract in its place.
 */

export interface NewScheduledEmail {
  accountId: string;
  /** Recipient texts joined with ", "; quoted names stay quoted. */
  toAddresses: string;
  ccAddresses: string | null;
  bccAddresses: string | null;
  subject: string;
  bodyHtml: string;
  replyToMessageId: string | null;
  threadId: string | null;
  /** UNIX seconds. */
  scheduledAt: number;
  signatureId: string | null;
  /** JSON of the attachment records, or null. */
  attachmentPaths: string | null;
}

export interface NewRemoteScheduledEmail extends Omit<NewScheduledEmail, "signatureId" | "attachmentPaths"> {
  graphMessageId: string;
}

export interface ScheduledEmailStore {
  /** A 'pending' row for the local checker; answers the row id. */
  scheduleEmail(row: NewScheduledEmail): Promise<string>;
  /** A 'queued_remote' row for a message the server holds; answers the row id. */
  recordRemoteScheduledEmail(row: NewRemoteScheduledEmail): Promise<string>;
}

const notImplemented = (name: string) => () => Promise.reject(new Error(`not implemented: ${name}`));

const PLACEHOLDER: ScheduledEmailStore = {
  scheduleEmail: notImplemented("scheduleEmail"),
  recordRemoteScheduledEmail: notImplemented("recordRemoteScheduledEmail"),
};

let store: ScheduledEmailStore = PLACEHOLDER;

export const scheduleEmail = (row: NewScheduledEmail): Promise<string> => store.scheduleEmail(row);
export const recordRemoteScheduledEmail = (row: NewRemoteScheduledEmail): Promise<string> =>
  store.recordRemoteScheduledEmail(row);

/** Replaces the store for a test; null puts the placeholder back. */
export function setScheduledEmailStoreForTests(replacement: ScheduledEmailStore | null): void {
  store = replacement ?? PLACEHOLDER;
}
