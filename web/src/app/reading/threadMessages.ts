/**
 * The open conversation as the reading pane shows it: stored `messages` rows and their attachment
 * rows turned into view records, copies of one mail folded into one, and the sender whose first
 * mail to this account lies in the thread picked out.
 */
import { getAccount } from "../../core/accounts/accounts";
import { dedupeByMessageIdHeader, normalizeEmail, parseAddressList } from "../../core/data/addresses";
import { getAttachmentsForMessages, type DbAttachment } from "../../core/data/attachments";
import type { DbMessage } from "../../core/data/messages";
import { selectFirstBy } from "../../core/db/database";
import { debugLog } from "../../core/debugLog";
import { escapeHtml } from "../../kit/sanitize/escapeHtml";
import { storedReferences } from "../../sync/imap/imapThreading";
import type { Person, V2Participant } from "../list/useV2Threads";
import { isHumanAddress } from "../shared/senders";

export type { Person };

/**
 * A sender or recipient. The loader always fills every member of `Person`; the looser type lets
 * records made elsewhere (a list's demo data) be passed around with them.
 */
export type MessagePerson = V2Participant & {
  /** The first mail this account ever got from this sender. */
  isFirstContact?: true;
};

export interface ThreadAttachment {
  id: string;
  name: string;
  size: number;
  /** The provider's handle for the content; for IMAP the MIME part id. */
  providerAttachmentId: string | null;
  mimeType: string | null;
  contentId: string | null;
  isInline: boolean;
}

export interface ListUnsubscribe {
  mailto?: string;
  httpUrl?: string;
}

/** A message of an open thread. */
export interface ThreadMessage {
  id: string;
  threadId: string;
  messageIdHeader: string | null;
  inReplyTo: string | null;
  references: string[];
  from: MessagePerson;
  to: MessagePerson[];
  /** Absent when the message has no Cc. */
  cc?: MessagePerson[];
  /** Absent when the message names no Reply-To. */
  replyTo?: MessagePerson[];
  subject: string;
  preview: string;
  /** Mail HTML as stored (unsanitised), or the text or snippet made into HTML. */
  bodyHtml: string;
  /** Milliseconds. */
  date: number;
  attachments: ThreadAttachment[];
  listUnsubscribe?: ListUnsubscribe | null;
  listUnsubscribeRaw?: string | null;
  listUnsubscribePost?: string | null;
  /** The authentication verdict ("pass", "fail" …) when one was stored. */
  auth?: string | null;
  authRaw: string | null;
  /** Tracking images found in the body; only demo mailboxes carry a count. */
  trackingPixels?: number;
}

/** The file name of an attachment that has none. */
export const UNNAMED_ATTACHMENT = "bilaga";

const EMPTY_FLAGS: ReadonlySet<string> = new Set();

/** Plain text as one HTML paragraph that keeps its line breaks. */
export function textToHtml(text: string): string {
  // A CR of a CRLF pair would otherwise linger before each break.
  return `<p>${escapeHtml(text).replace(/\r?\n/g, "<br/>")}</p>`;
}

/**
 * The mailto and web addresses of a List-Unsubscribe header; the last of each kind wins. Absent
 * when the header offers neither.
 */
export function parseListUnsubscribe(header: string | null | undefined): ListUnsubscribe | undefined {
  if (!header) return undefined;
  const found: ListUnsubscribe = {};
  for (const match of header.matchAll(/<([^>]*)>/g)) {
    const part = (match[1] ?? "").trim();
    if (/^mailto:/i.test(part)) found.mailto = part.slice("mailto:".length);
    else if (/^https?:/i.test(part)) found.httpUrl = part;
  }
  return found.mailto === undefined && found.httpUrl === undefined ? undefined : found;
}

function personOf(name: string | null | undefined, address: string | null | undefined): Person {
  const email = address ?? "";
  const shown = name?.trim();
  return { name: shown ? shown : email, email, isHuman: isHumanAddress(email), avatarSeed: email };
}

function peopleOf(list: string | null): Person[] {
  return parseAddressList(list).map((entry) => personOf(entry.name, entry.email));
}

function authVerdict(raw: string | null): string | undefined {
  if (!raw) return undefined;
  try {
    const parsed: unknown = JSON.parse(raw);
    if (parsed !== null && typeof parsed === "object") {
      const aggregate = (parsed as { aggregate?: unknown }).aggregate;
      if (typeof aggregate === "string") return aggregate;
    }
  } catch {
    // Not JSON: the verdict is unknown, the raw text stays available.
  }
  return undefined;
}

function bodyOf(row: DbMessage): string {
  if (row.body_html) return row.body_html;
  if (row.body_text) return textToHtml(row.body_text);
  // Not fetched yet: the snippet stands in, muted so that it does not pass for the body.
  return `<p style="color:var(--v2-text-muted)">${escapeHtml(row.snippet ?? "")}</p>`;
}

function toThreadAttachment(row: DbAttachment): ThreadAttachment {
  return {
    id: row.id,
    name: row.filename ?? UNNAMED_ATTACHMENT,
    size: row.size ?? 0,
    providerAttachmentId: row.gmail_attachment_id,
    mimeType: row.mime_type,
    contentId: row.content_id,
    isInline: row.is_inline === 1,
  };
}

/** The view record of one stored message and its attachment rows. */
export function toThreadMessage(row: DbMessage, attachments: readonly DbAttachment[], isFirstContact: boolean): ThreadMessage {
  const from: Person & { isFirstContact?: true } = personOf(row.from_name, row.from_address);
  if (isFirstContact) from.isFirstContact = true;
  const message: ThreadMessage = {
    id: row.id,
    threadId: row.thread_id,
    messageIdHeader: row.message_id_header ?? null,
    inReplyTo: row.in_reply_to_header ?? null,
    references: storedReferences(row.references_header),
    from,
    to: peopleOf(row.to_addresses),
    subject: row.subject ?? "",
    preview: row.snippet ?? "",
    bodyHtml: bodyOf(row),
    date: row.date,
    attachments: attachments.map(toThreadAttachment),
    listUnsubscribe: parseListUnsubscribe(row.list_unsubscribe),
    listUnsubscribeRaw: row.list_unsubscribe,
    listUnsubscribePost: row.list_unsubscribe_post,
    authRaw: row.auth_results,
  };
  const cc = peopleOf(row.cc_addresses);
  if (cc.length > 0) message.cc = cc;
  const replyTo = peopleOf(row.reply_to);
  if (replyTo.length > 0) message.replyTo = replyTo;
  const auth = authVerdict(row.auth_results);
  if (auth !== undefined) message.auth = auth;
  return message;
}

export interface BuiltThread {
  /** One record per distinct mail, oldest first. */
  messages: ThreadMessage[];
  /** How many stored copies were folded into an earlier one. */
  dropped: number;
}

const ATTACHMENT_QUERY_SLOW_MS = 30;

/** Records of the rows (oldest first), their attachments read in one query, copies folded. */
export async function buildThreadMessages(
  accountId: string,
  rows: readonly DbMessage[],
  firstContact: ReadonlySet<string> = EMPTY_FLAGS,
): Promise<BuiltThread> {
  const started = performance.now();
  const attachments = await getAttachmentsForMessages(
    accountId,
    rows.map((row) => row.id),
  );
  const took = Math.round(performance.now() - started);
  if (took > ATTACHMENT_QUERY_SLOW_MS) console.log(`[v2/thread] attachments query ${took}ms (n=${rows.length})`);
  const records = rows.map((row) => toThreadMessage(row, attachments.get(row.id) ?? [], firstContact.has(row.id)));
  // Rows come oldest first, so the copy that stays is the earliest one.
  const messages = dedupeByMessageIdHeader(records);
  return { messages, dropped: records.length - messages.length };
}

const FIRST_DATE_OF_SENDER = `SELECT MIN(date) as first_date FROM messages INDEXED BY idx_messages_from_nocase
  WHERE account_id = $1 AND from_address COLLATE NOCASE = $2`;

/**
 * The message of the thread that is the first mail this account ever received from the thread's
 * newest outside sender: a set of one id, or an empty set when that first mail lies elsewhere.
 * The account's own mail and automated senders never count as the outside sender.
 */
export async function computeFirstContactFlags(accountId: string, rows: readonly DbMessage[]): Promise<Set<string>> {
  const flagged = new Set<string>();
  if (rows.length === 0) return flagged;
  let own: string | null = null;
  try {
    const account = await getAccount(accountId);
    if (account?.email) own = normalizeEmail(account.email);
  } catch {
    // Without the account's address every human sender counts as outside.
  }

  let chosen: DbMessage | undefined;
  for (let i = rows.length - 1; i >= 0; i -= 1) {
    const row = rows[i];
    if (!row?.from_address || !isHumanAddress(row.from_address)) continue;
    if (normalizeEmail(row.from_address) === own) continue;
    chosen = row;
    break;
  }
  if (!chosen?.from_address) return flagged;
  const sender = normalizeEmail(chosen.from_address);

  try {
    const first = await selectFirstBy<{ first_date: number | null }>(FIRST_DATE_OF_SENDER, [accountId, sender]);
    const firstDate = first?.first_date ?? null;
    if (firstDate === null) return flagged;
    if (chosen.date === firstDate) flagged.add(chosen.id);
    else {
      const earliest = rows.find(
        (row) => row.from_address != null && normalizeEmail(row.from_address) === sender && row.date === firstDate,
      );
      if (earliest) flagged.add(earliest.id);
    }
  } catch (error) {
    debugLog.push("error", "computeFirstContactFlags failed", messageOf(error));
  }
  return flagged;
}

/** The text of a failure as the debug log and the host give it. */
export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Same members. */
export function sameFlags(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  if (a.size !== b.size) return false;
  for (const id of a) if (!b.has(id)) return false;
  return true;
}
