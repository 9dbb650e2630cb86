/**
 * The one road by which an IMAP message enters the application: the host's `ImapMessage` becomes
 * the provider-neutral `ParsedMessage` plus the record threading needs. Also the on-demand body
 * fetch of one stored message, which the conversation view asks for when a body is missing.
 */
import { getAccount } from "../../core/accounts/accounts";
import { selectFirstBy } from "../../core/db/database";
import { upsertMessage } from "../../core/data/messages";
import { ensureFreshToken } from "../../core/oauth/oauthTokenManager";
import { storedMessageOf, type ParsedAttachment, type ParsedMessage } from "../parsedMessage";
import { buildMessageLabelIds } from "./folderLabels";
import { buildImapConfig, fetchImapMessageBody } from "./imapCommands";
import { hostMessageIdList, type ThreadableMessage } from "./imapThreading";
import type { ImapAttachment, ImapMessage } from "./imapTypes";

export interface ConvertedImapMessage {
  parsed: ParsedMessage;
  threadable: ThreadableMessage;
}

const SNIPPET_UNITS = 200;

// A root's identifier becomes a stored thread id, so this domain may never change: every
// conversation started by a message without a Message-ID would be re-threaded.
const SYNTHETIC_DOMAIN = "dariv.local";

/** The local id of an IMAP message; `folder` is the server's path (`raw_path`). */
export function imapLocalMessageId(accountId: string, folder: string, uid: number): string {
  return `imap-${accountId}-${folder}-${uid}`;
}

/** The threading identifier of a message that carries no Message-ID. Never stored as a header. */
export function syntheticMessageId(accountId: string, folder: string, uid: number): string {
  return `synthetic-${accountId}-${folder}-${uid}@${SYNTHETIC_DOMAIN}`;
}

// The first 200 UTF-16 units, one fewer when the cut would split a surrogate pair: the host's
// JSON reader refuses a lone surrogate, and with it the whole batch the snippet travels in.
function leadingUnits(text: string, n: number): string {
  if (text.length <= n) return text;
  const last = text.charCodeAt(n - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? n - 1 : n);
}

function toParsedAttachment(a: ImapAttachment): ParsedAttachment {
  return {
    filename: a.filename,
    mimeType: a.mime_type,
    size: a.size,
    gmailAttachmentId: a.part_id,
    contentId: a.content_id,
    isInline: a.is_inline,
  };
}

/**
 * Converts one fetched message. `folderLabelId` only feeds `labelIds`; a caller that stores no
 * labels may pass the folder path. Pure.
 */
export function imapMessageToParsedMessage(
  message: ImapMessage,
  accountId: string,
  folderLabelId: string,
): ConvertedImapMessage {
  const id = imapLocalMessageId(accountId, message.folder, message.uid);
  const date = message.date * 1000;
  const snippet = message.snippet ?? (message.body_text != null ? leadingUnits(message.body_text, SNIPPET_UNITS) : "");
  const parsed: ParsedMessage = {
    id,
    threadId: "",
    fromAddress: message.from_address,
    fromName: message.from_name,
    toAddresses: message.to_addresses,
    ccAddresses: message.cc_addresses,
    bccAddresses: message.bcc_addresses,
    replyTo: message.reply_to,
    subject: message.subject,
    snippet,
    date,
    isRead: message.is_read,
    isStarred: message.is_starred,
    bodyHtml: message.body_html,
    bodyText: message.body_text,
    rawSize: message.raw_size,
    internalDate: date,
    labelIds: buildMessageLabelIds(folderLabelId, message.is_read, message.is_starred, message.is_draft),
    hasAttachments: message.attachments.length > 0,
    attachments: message.attachments.map(toParsedAttachment),
    listUnsubscribe: message.list_unsubscribe,
    listUnsubscribePost: message.list_unsubscribe_post,
    authResults: message.auth_results,
  };
  // A blank identifier would put every such message on one node, and all but the last of them
  // would drop out of threading.
  const ownId = message.message_id;
  const threadable: ThreadableMessage = {
    id,
    messageId:
      ownId != null && ownId.trim() !== "" ? ownId : syntheticMessageId(accountId, message.folder, message.uid),
    // The host gives identifiers without brackets, one for In-Reply-To and a blank-separated list
    // for References; threading reads header text, where only bracketed ids may stand in a list.
    inReplyTo: message.in_reply_to ? `<${message.in_reply_to}>` : null,
    references: hostMessageIdList(message.references),
    subject: message.subject,
    date,
  };
  return { parsed, threadable };
}

const FAILURE = "[imapFetchAndStoreMessageBody]";

// Folder and UID split at the last "-": folder paths may hold "-" (Archive-2023), UIDs never do.
function folderAndUid(accountId: string, messageId: string): { folder: string; uid: number } {
  const prefix = `imap-${accountId}-`;
  if (!messageId.startsWith(prefix)) throw new Error(`${FAILURE} Unexpected message ID format: ${messageId}`);
  const rest = messageId.slice(prefix.length);
  const cut = rest.lastIndexOf("-");
  if (cut === -1) throw new Error(`${FAILURE} Missing UID separator in: ${messageId}`);
  const folder = rest.slice(0, cut);
  const digits = /^[0-9]+/.exec(rest.slice(cut + 1));
  if (folder === "" || !digits) throw new Error(`${FAILURE} Could not extract folder/UID from: ${messageId}`);
  return { folder, uid: Number(digits[0]) };
}

/**
 * Fetches the bodies of the stored IMAP message `messageId` and writes them into its row, leaving
 * its thread and header identifiers as they are. Nothing is written unless the fetch succeeded;
 * the host's failure (such as "Message UID 7 not found in INBOX") is passed on unchanged.
 */
export async function imapFetchAndStoreMessageBody(accountId: string, messageId: string): Promise<ParsedMessage> {
  const { folder, uid } = folderAndUid(accountId, messageId);
  const account = await getAccount(accountId);
  if (!account) throw new Error(`${FAILURE} Account ${accountId} not found`);
  const token =
    account.auth_method === "oauth2" && account.oauth_provider ? await ensureFreshToken(account) : undefined;
  const config = buildImapConfig(account, token);
  const fetched = await fetchImapMessageBody(config, folder, uid);

  // No labels are written here, so the folder path stands in for the folder's label id.
  const parsed = { ...imapMessageToParsedMessage(fetched, accountId, folder).parsed, id: messageId };
  if (fetched.date === 0) {
    // A Date header the host cannot read gives 0; the sync stored a substitute for it, which a
    // body fetch must not turn into 1 January 1970.
    const stored = await selectFirstBy<{ date: number; internal_date: number | null }>(
      "SELECT date, internal_date FROM messages WHERE account_id = $1 AND id = $2",
      [accountId, messageId],
    );
    if (stored) {
      parsed.date = stored.date;
      parsed.internalDate = stored.internal_date ?? stored.date;
    }
  }

  await upsertMessage({
    ...storedMessageOf(parsed, accountId, parsed.threadId),
    id: messageId,
    // "" rather than null: the row then counts as having its body and is not fetched again.
    bodyHtml: parsed.bodyHtml ?? "",
    imapUid: uid,
    imapFolder: folder,
  });
  return parsed;
}
