/**
 * A message as Microsoft Graph answers it, turned into the provider-neutral record the sync
 * engines store. No requests, no database, no log: only a message without a receive time reads
 * the clock.
 */
import { htmlToPlainText } from "../../core/data/addresses";
import type { GraphEmailAddress, GraphMessage } from "../../services/graph/graphClient";
import { parseAuthenticationResults } from "../authenticationResults";
import type { ParsedAttachment, ParsedMessage } from "../parsedMessage";

/** "Name <address>" when there is a name, else the bare address. */
export function formatGraphRecipient(emailAddress: GraphEmailAddress | null | undefined): string {
  const address = emailAddress?.address ?? "";
  const name = emailAddress?.name ?? "";
  return name !== "" ? `${name} <${address}>` : address;
}

const recipients = (list: Array<{ emailAddress: GraphEmailAddress }> | null | undefined): string | null =>
  list ? list.map((r) => formatGraphRecipient(r.emailAddress)).join(", ") : null;

/** The last occurrence of the header, names compared without case. */
function header(message: GraphMessage, name: string): string | null {
  const wanted = name.toLowerCase();
  let found: string | null = null;
  for (const h of message.internetMessageHeaders ?? []) if (h.name.toLowerCase() === wanted) found = h.value;
  return found;
}

function bodies(message: GraphMessage): { bodyHtml: string | null; bodyText: string | null } {
  const content = message.body?.content;
  if (!content) return { bodyHtml: null, bodyText: null };
  const type = (message.body?.contentType ?? "").toLowerCase();
  const isHtml = type === "html" || (type !== "text" && content.includes("<"));
  if (!isHtml) return { bodyHtml: null, bodyText: content };
  const plain = htmlToPlainText(content);
  return { bodyHtml: content, bodyText: plain === "" ? null : plain };
}

function attachmentsOf(message: GraphMessage): ParsedAttachment[] {
  return (message.attachments ?? []).map((a) => ({
    filename: a.name || "attachment",
    mimeType: a.contentType ?? "",
    size: a.size ?? 0,
    gmailAttachmentId: a.id ?? "",
    contentId: a.contentId ?? null,
    isInline: a.isInline === true,
  }));
}

export function graphMessageToParsedMessage(message: GraphMessage, labelIds: readonly string[], threadId?: string): ParsedMessage {
  const parsedDate = message.receivedDateTime ? Date.parse(message.receivedDateTime) : NaN;
  const date = Number.isFinite(parsedDate) ? parsedDate : Date.now();
  const isRead = message.isRead === true;
  const isStarred = message.flag?.flagStatus === "flagged";
  const labels = [...labelIds];
  const add = (label: string, when: boolean) => {
    if (when && !labels.includes(label)) labels.push(label);
  };
  add("UNREAD", !isRead);
  add("STARRED", isStarred);
  add("DRAFT", message.isDraft === true);
  const attachments = attachmentsOf(message);
  const auth = message.internetMessageHeaders ? parseAuthenticationResults(message.internetMessageHeaders) : null;
  return {
    id: message.id,
    threadId: threadId ?? message.conversationId ?? "",
    fromAddress: message.from?.emailAddress?.address ?? null,
    fromName: message.from?.emailAddress?.name ?? null,
    toAddresses: recipients(message.toRecipients),
    ccAddresses: recipients(message.ccRecipients),
    bccAddresses: recipients(message.bccRecipients),
    replyTo: message.replyTo?.[0]?.emailAddress?.address ?? null,
    subject: message.subject ?? null,
    snippet: message.bodyPreview ?? "",
    date,
    internalDate: date,
    isRead,
    isStarred,
    ...bodies(message),
    rawSize: 0,
    labelIds: labels,
    hasAttachments: message.hasAttachments === true || attachments.length > 0,
    attachments,
    listUnsubscribe: header(message, "List-Unsubscribe"),
    listUnsubscribePost: header(message, "List-Unsubscribe-Post"),
    authResults: auth ? JSON.stringify(auth) : null,
    _messageIdHeader: header(message, "Message-ID") ?? message.internetMessageId ?? null,
    _referencesHeader: header(message, "References"),
    _inReplyToHeader: header(message, "In-Reply-To"),
  };
}

/** The conversion of a message read without its body; always threaded by its conversation. */
export function graphMetadataToParsedMessage(message: GraphMessage, labelIds: readonly string[]): ParsedMessage {
  return graphMessageToParsedMessage({ ...message, body: null }, labelIds);
}
