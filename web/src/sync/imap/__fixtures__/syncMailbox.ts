/**
 * The mailbox the sync tests run against: reply chains in INBOX, a message without Date, one
 * without Message-ID, some older than the window, Sent replies into INBOX conversations, Drafts,
 * a nested folder, an empty one, and an "All Mail" holding copies of INBOX and Sent messages.
 */
import type { LayoutMessage, MailboxLayout } from "../../../testing/dovecotPeer";

/** The tests' clock: one day after the messages' received date. */
export const SYNC_NOW = Date.UTC(2025, 11, 15, 12, 0, 0);
const DAY = 86_400_000;

export interface MailSpec {
  messageId?: string | null;
  references?: string[];
  subject: string;
  /** ms; null: a Date header nobody can read */
  date: number | null;
  from?: string;
  body?: string;
  seen?: boolean;
  flagged?: boolean;
}

const rfcDate = (ms: number) => new Date(ms).toUTCString().replace("GMT", "+0000");

export function rawMessage(spec: MailSpec): string {
  const lines = [
    `From: ${spec.from ?? "Ann Example <ann@example.org>"}`,
    "To: Dariv User <dariv@example.org>",
    `Subject: ${spec.subject}`,
  ];
  lines.push(`Date: ${spec.date === null ? "sometime last week" : rfcDate(spec.date)}`);
  if (spec.messageId) lines.push(`Message-ID: <${spec.messageId}>`);
  if (spec.references && spec.references.length > 0) {
    lines.push(`In-Reply-To: <${spec.references[spec.references.length - 1]}>`);
    lines.push(`References: ${spec.references.map((r) => `<${r}>`).join(" ")}`);
  }
  lines.push("MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8", "", spec.body ?? `Body of ${spec.subject}`, "");
  return lines.join("\r\n");
}

export function layoutMessage(spec: MailSpec): LayoutMessage {
  const flags: string[] = [];
  if (spec.seen) flags.push("\\Seen");
  if (spec.flagged) flags.push("\\Flagged");
  return { text: rawMessage(spec), flags };
}

export const CHAINS = 10;
export const CHAIN_LENGTH = 5;
export const OLD_MESSAGES = 8;

/** Conversation c, message k: the k-th message of the chain, replying to every earlier one. */
export function chainMessage(c: number, k: number): MailSpec {
  const ids = Array.from({ length: k }, (_, i) => `chain${c}-${i}@example.org`);
  return {
    messageId: `chain${c}-${k}@example.org`,
    references: ids,
    subject: k === 0 ? `Topic ${c}` : `Re: Topic ${c}`,
    date: SYNC_NOW - 10 * DAY + c * 3_600_000 + k * 60_000,
    // The last message of each chain is unread, and chain 0 is read throughout.
    seen: c === 0 || k < CHAIN_LENGTH - 1,
  };
}

export const UNDATED: MailSpec = { messageId: "undated@example.org", subject: "No date here", date: null, seen: true };
export const NO_ID: MailSpec = { messageId: null, subject: "Anonymous note", date: SYNC_NOW - 2 * DAY, seen: true };
export const oldMessage = (i: number): MailSpec => ({
  messageId: `old${i}@example.org`,
  subject: `Old ${i}`,
  date: SYNC_NOW - 400 * DAY,
  seen: true,
});
export const sentReply = (c: number): MailSpec => ({
  messageId: `sent${c}@example.org`,
  references: Array.from({ length: CHAIN_LENGTH }, (_, i) => `chain${c}-${i}@example.org`),
  subject: `Re: Topic ${c}`,
  from: "Dariv User <dariv@example.org>",
  date: SYNC_NOW - 5 * DAY + c * 60_000,
  seen: true,
});
export const draft = (i: number): MailSpec => ({
  messageId: `draft${i}@example.org`,
  subject: `Draft ${i}`,
  date: SYNC_NOW - DAY + i,
  seen: true,
});
export const project = (i: number): MailSpec => ({
  messageId: `project${i}@example.org`,
  subject: `Project note ${i}`,
  date: SYNC_NOW - 3 * DAY + i * 60_000,
  seen: true,
});

/** INBOX: 50 chain messages in date order, the undated one, the one without id, 8 old ones: 60. */
export function inboxSpecs(): MailSpec[] {
  const specs: MailSpec[] = [];
  for (let c = 0; c < CHAINS; c += 1) for (let k = 0; k < CHAIN_LENGTH; k += 1) specs.push(chainMessage(c, k));
  specs.push(UNDATED, NO_ID);
  for (let i = 0; i < OLD_MESSAGES; i += 1) specs.push(oldMessage(i));
  return specs;
}

export const SENT_SPECS = [0, 1, 2].map(sentReply);
export const DRAFT_SPECS = [0, 1].map(draft);
export const PROJECT_SPECS = [0, 1, 2].map(project);
/** Copies in "All Mail": two INBOX chain messages and one Sent reply. */
export const ALL_MAIL_SPECS = [chainMessage(1, 0), chainMessage(1, 1), sentReply(2)];

export function syncLayout(): MailboxLayout {
  return {
    folders: [
      { name: "INBOX", messages: inboxSpecs().map(layoutMessage) },
      { name: "Sent", messages: SENT_SPECS.map(layoutMessage) },
      { name: "Drafts", messages: DRAFT_SPECS.map(layoutMessage) },
      { name: "Projects.2024", messages: PROJECT_SPECS.map(layoutMessage) },
      { name: "Empty" },
      { name: "All Mail", special_use: "\\All", messages: ALL_MAIL_SPECS.map(layoutMessage) },
    ],
  };
}
