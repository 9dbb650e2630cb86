/**
 * A Gmail message in its full format (the record with its MIME part tree) as the provider-neutral
 * `ParsedMessage`, and Gmail's system labels with the special use each stands for. Pure: the sync
 * engine and the provider both call it on what the service answered.
 */
import { parseAuthenticationResults } from "../../sync/authenticationResults";
import type { ParsedAttachment, ParsedMessage } from "../../sync/parsedMessage";
import type { GmailHeader, GmailMessage, GmailPart } from "./gmailClient";

export const GMAIL_LABEL_SPECIAL_USE: Readonly<Record<string, string | null>> = Object.freeze({
  SENT: "\\Sent",
  TRASH: "\\Trash",
  DRAFT: "\\Drafts",
  SPAM: "\\Junk",
  INBOX: null,
  STARRED: null,
  IMPORTANT: null,
  CATEGORY_PERSONAL: null,
  CATEGORY_SOCIAL: null,
  CATEGORY_PROMOTIONS: null,
  CATEGORY_UPDATES: null,
  CATEGORY_FORUMS: null,
  UNREAD: null,
  CHAT: null,
});

/** The special use of a system label id; none for ids the table does not hold. */
export function gmailSpecialUse(labelId: string): string | null {
  return Object.prototype.hasOwnProperty.call(GMAIL_LABEL_SPECIAL_USE, labelId) ? (GMAIL_LABEL_SPECIAL_USE[labelId] ?? null) : null;
}

function header(headers: readonly GmailHeader[] | undefined, name: string): string | null {
  const wanted = name.toLowerCase();
  return headers?.find((h) => h.name.toLowerCase() === wanted)?.value ?? null;
}

function base64ToBytes(base64: string): Uint8Array {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** base64url (padding optional) to bytes; text that is not base64 throws. */
export function base64UrlToBytes(data: string): Uint8Array {
  const standard = data.replace(/-/g, "+").replace(/_/g, "/");
  return base64ToBytes(standard + "=".repeat((4 - (standard.length % 4)) % 4));
}

const latin1 = (bytes: Uint8Array): string => {
  let out = "";
  for (const b of bytes) out += String.fromCharCode(b);
  return out;
};

function charsetOf(contentType: string | null): string | null {
  const match = /charset\s*=\s*"?([^";\s]+)"?/i.exec(contentType ?? "");
  return match?.[1] ?? null;
}

function decoderFor(charset: string | null): TextDecoder | null {
  if (!charset) return null;
  try {
    return new TextDecoder(charset, { fatal: false });
  } catch {
    return null;
  }
}

/**
 * Body bytes as text. Valid UTF-8 with any non-ASCII byte is UTF-8 whatever the part claims (the
 * usual mislabelling); otherwise the part's own charset when the platform knows it, since plain
 * 7-bit bytes may still be a stateful encoding such as ISO-2022-JP; only failing both, one
 * character per byte, which keeps Latin-1 but garbles any other script.
 */
function decodeBody(data: string, contentType: string | null): string {
  const bytes = base64UrlToBytes(data);
  let utf8: string | null = null;
  try {
    utf8 = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    utf8 = null;
  }
  if (utf8 !== null && bytes.some((b) => b >= 0x80)) return utf8;
  const declared = decoderFor(charsetOf(contentType));
  if (declared) return declared.decode(bytes);
  return utf8 ?? latin1(bytes);
}

function findBody(part: GmailPart, mimeType: string): GmailPart | null {
  if (part.mimeType === mimeType && part.body?.data) return part;
  for (const child of part.parts ?? []) {
    const found = findBody(child, mimeType);
    if (found) return found;
  }
  return null;
}

function bodyOf(root: GmailPart, mimeType: string): string | null {
  const part = findBody(root, mimeType);
  return part?.body?.data ? decodeBody(part.body.data, header(part.headers, "Content-Type")) : null;
}

const WINDOWS_1252_NAMES = new Set(["iso-8859-1", "latin1", "windows-1252"]);
const ENCODED_WORD = /=\?([^?]+)\?([BbQq])\?([^?]*)\?=/g;

function decodeEncodedWord(charset: string, encoding: string, text: string): string {
  let bytes: Uint8Array;
  if (encoding.toUpperCase() === "B") {
    bytes = base64ToBytes(text);
  } else {
    const out: number[] = [];
    for (let i = 0; i < text.length; i++) {
      const c = text[i] as string;
      if (c === "_") out.push(0x20);
      else if (c === "=" && i + 2 < text.length && /^[0-9A-Fa-f]{2}$/.test(text.slice(i + 1, i + 3))) {
        out.push(parseInt(text.slice(i + 1, i + 3), 16));
        i += 2;
      } else out.push(c.charCodeAt(0));
    }
    bytes = Uint8Array.from(out);
  }
  const label = WINDOWS_1252_NAMES.has(charset.toLowerCase()) ? "windows-1252" : "utf-8";
  return new TextDecoder(label).decode(bytes);
}

/** RFC 2047 words in a display name replaced by their text; what will not decode stays raw. */
export function decodeEncodedWords(value: string): string {
  return value.replace(ENCODED_WORD, (_whole, charset: string, encoding: string, text: string) => {
    try {
      return decodeEncodedWord(charset, encoding, text);
    } catch {
      return text;
    }
  });
}

const SENDER = /^"?([^"<]*)"?\s*<([^>]*)>$/;

/** Display name and address of a From value. */
export function parseSender(from: string | null): { name: string | null; address: string | null } {
  if (from === null) return { name: null, address: null };
  const match = SENDER.exec(from);
  if (!match) return { name: null, address: from.trim() };
  const address = (match[2] ?? "").trim() || null;
  const name = decodeEncodedWords((match[1] ?? "").trim()).trim() || null;
  return { name: name === address ? null : name, address };
}

const stripAngles = (value: string) => value.replace(/[<>]/g, "");

function collectAttachments(part: GmailPart, out: ParsedAttachment[]): void {
  const attachmentId = part.body?.attachmentId;
  if (attachmentId) {
    const contentIdHeader = header(part.headers, "Content-ID");
    const contentId = contentIdHeader ? stripAngles(contentIdHeader) : null;
    if (part.filename || contentIdHeader) {
      const disposition = (header(part.headers, "Content-Disposition") ?? "").toLowerCase();
      out.push({
        filename: part.filename || contentId || "inline",
        mimeType: part.mimeType,
        size: part.body?.size ?? 0,
        gmailAttachmentId: attachmentId,
        contentId,
        isInline: disposition.startsWith("inline") && !part.filename,
      });
    }
  }
  for (const child of part.parts ?? []) collectAttachments(child, out);
}

export function gmailMessageToParsedMessage(message: GmailMessage): ParsedMessage {
  const payload = message.payload;
  if (!payload?.headers) throw new Error(`Gmail message ${message.id} has no payload headers`);
  const headers = payload.headers;
  const labelIds = message.labelIds ?? [];
  const sender = parseSender(header(headers, "From"));
  const attachments: ParsedAttachment[] = [];
  collectAttachments(payload, attachments);
  const date = parseInt(message.internalDate ?? "0", 10) || 0;
  const auth = parseAuthenticationResults(headers);
  return {
    id: message.id,
    threadId: message.threadId,
    fromAddress: sender.address,
    fromName: sender.name,
    toAddresses: header(headers, "To"),
    ccAddresses: header(headers, "Cc"),
    bccAddresses: header(headers, "Bcc"),
    replyTo: header(headers, "Reply-To"),
    subject: header(headers, "Subject"),
    snippet: message.snippet ?? "",
    date,
    isRead: !labelIds.includes("UNREAD"),
    isStarred: labelIds.includes("STARRED"),
    bodyHtml: bodyOf(payload, "text/html"),
    bodyText: bodyOf(payload, "text/plain"),
    rawSize: message.sizeEstimate ?? 0,
    internalDate: date,
    labelIds: [...labelIds],
    hasAttachments: attachments.length > 0,
    attachments,
    listUnsubscribe: header(headers, "List-Unsubscribe"),
    listUnsubscribePost: header(headers, "List-Unsubscribe-Post"),
    authResults: auth ? JSON.stringify(auth) : null,
  };
}
