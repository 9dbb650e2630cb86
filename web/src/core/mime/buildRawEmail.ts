/**
 * Every message the application sends or stores as a draft is built here, as one RFC 5322 text in
 * URL-safe base64 without padding: the form `smtp_send_email`, `imap_append_message` and the Gmail API
 * take. Pure apart from the clock and the random source.
 */
import { systemClock } from "../clock";
import { decodeTextEntities } from "../htmlEntities";
import { crlfLines } from "./encoding";
import {
  encodeWord,
  formatAddressList,
  formatDate,
  messageIdDomain,
  oneLine,
  quotedFileName,
} from "./headers";
import { MessageText } from "./messageText";
import type { MimeEnvironment, RawEmailAttachment, RawEmailInput } from "./types";

const SYSTEM: MimeEnvironment = { now: systemClock.now, random: () => Math.random() };

/** Marks the content ids of images pasted into the HTML. */
const INLINE_ID_WORD = "zentaquor";

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

function randomBase36(env: MimeEnvironment, length: number): string {
  let out = "";
  for (let i = 0; i < length; i += 1) out += BASE36.charAt(Math.floor(env.random() * 36) % 36);
  return out;
}

interface InlinePart {
  mimeType: string;
  /** Standard base64. */
  data: string;
  contentId: string;
  filename?: string;
}

// An img tag in lower case whose src, after white space, is a double-quoted base64 data URL.
const PASTED_IMAGE = /<img(\s[^>]*?)?(\s)src="data:([^;"]+);base64,([^"]*)"([^>]*)>/g;

/** Pasted images become inline parts that the HTML names by content id instead of carrying. */
function takePastedImages(html: string, ms: number, parts: InlinePart[]): string {
  return html.replace(
    PASTED_IMAGE,
    (_tag, before: string | undefined, space: string, mimeType: string, data: string, after: string) => {
      const contentId = `inline_${ms}_${parts.length}@${INLINE_ID_WORD}`;
      parts.push({ mimeType, data, contentId });
      return `<img${before ?? ""}${space}src="cid:${contentId}"${after}>`;
    },
  );
}

function plainTextOf(html: string): string {
  const text = html
    .replace(/<br\b[^>]*>/gi, "\n")
    .replace(/<\/p\s*>/gi, "\n\n")
    .replace(/<[^>]*>/g, "");
  return decodeTextEntities(text).trim();
}

function stripAngles(contentId: string): string {
  let id = contentId;
  if (id.startsWith("<")) id = id.slice(1);
  if (id.endsWith(">")) id = id.slice(0, -1);
  return id;
}

function mediaType(value: string): string {
  return oneLine(value).trim() || "application/octet-stream";
}

const open = (boundary: string) => `--${boundary}`;
const close = (boundary: string) => `--${boundary}--`;
const contentType = (type: string, boundary: string) => `Content-Type: ${type}; boundary="${boundary}"`;

function alternativeBlock(out: MessageText, boundary: string, text: string, html: string): void {
  out.push(
    open(boundary), "Content-Type: text/plain; charset=UTF-8", "", text, "",
    open(boundary), "Content-Type: text/html; charset=UTF-8", "", html, "",
    close(boundary),
  );
}

function relatedStructure(
  out: MessageText, related: string, alternative: string, text: string, html: string, inline: InlinePart[],
): void {
  out.push(contentType("multipart/related", related), "", open(related), contentType("multipart/alternative", alternative), "");
  alternativeBlock(out, alternative, text, html);
  out.push("");
  for (const part of inline) {
    const name = part.filename === undefined ? "" : quotedFileName(part.filename);
    out.push(
      open(related),
      `Content-Type: ${mediaType(part.mimeType)}${name && `; name=${name}`}`,
      "Content-Transfer-Encoding: base64",
      `Content-ID: <${oneLine(part.contentId)}>`,
      `Content-Disposition: inline${name && `; filename=${name}`}`,
      "",
    );
    out.pushBase64(part.data);
    out.push("");
  }
  out.push(close(related));
}

function attachmentList(out: MessageText, mixed: string, attachments: RawEmailAttachment[]): void {
  out.push("");
  for (const a of attachments) {
    const name = quotedFileName(a.filename);
    out.push(
      open(mixed),
      `Content-Type: ${mediaType(a.mimeType)}; name=${name}`,
      "Content-Transfer-Encoding: base64",
      `Content-Disposition: attachment; filename=${name}`,
      "",
    );
    out.pushBase64(a.content);
    out.push("");
  }
  out.push(close(mixed));
}

/**
 * Message ids as the threading headers need them, each in angle brackets. Stored ids come without
 * them (and a message without one is answered by its local id); bare ids would leave other clients
 * unable to thread the reply.
 */
function messageIdList(text: string): string {
  return oneLine(text)
    .split(/\s+/)
    .filter((id) => id !== "")
    .map((id) => (id.startsWith("<") && id.endsWith(">") ? id : `<${id.replace(/^<+|>+$/g, "")}>`))
    .join(" ");
}

export function buildRawEmail(input: RawEmailInput, env: MimeEnvironment = SYSTEM): string {
  const ms = env.now();
  const boundary = (prefix: string) => `${prefix}${ms}_${randomBase36(env, 10)}`;

  const inline: InlinePart[] = [];
  const rewritten = takePastedImages(input.htmlBody, ms, inline);
  const attachments: RawEmailAttachment[] = [];
  for (const a of input.attachments ?? []) {
    if (!a.inline) attachments.push(a);
    else if (a.contentId) {
      inline.push({ mimeType: a.mimeType, data: a.content, contentId: stripAngles(a.contentId), filename: a.filename });
    }
  }
  const html = crlfLines(rewritten);
  const text = crlfLines(plainTextOf(rewritten));

  const out = new MessageText();
  out.push(`From: ${formatAddressList([input.from])}`, `To: ${formatAddressList(input.to)}`);
  const cc = formatAddressList(input.cc);
  if (cc) out.push(`Cc: ${cc}`);
  const bcc = formatAddressList(input.bcc);
  if (bcc) out.push(`Bcc: ${bcc}`);
  out.push(
    `Date: ${formatDate(ms)}`,
    `Message-ID: <${ms}.${randomBase36(env, 8)}@${messageIdDomain(input.from)}>`,
    `Subject: ${encodeWord(oneLine(input.subject))}`,
    "MIME-Version: 1.0",
  );
  if (input.inReplyTo) out.push(`In-Reply-To: ${messageIdList(input.inReplyTo)}`);
  if (input.references) out.push(`References: ${messageIdList(input.references)}`);

  if (attachments.length === 0 && inline.length === 0) {
    const alternative = boundary("----=_Part_");
    out.push(contentType("multipart/alternative", alternative), "");
    alternativeBlock(out, alternative, text, html);
  } else if (attachments.length === 0) {
    relatedStructure(out, boundary("----=_Related_"), boundary("----=_Alt_"), text, html, inline);
  } else {
    const mixed = boundary("----=_Mixed_");
    out.push(contentType("multipart/mixed", mixed), "", open(mixed));
    if (inline.length === 0) {
      const alternative = boundary("----=_Alt_");
      out.push(contentType("multipart/alternative", alternative), "");
      alternativeBlock(out, alternative, text, html);
    } else {
      relatedStructure(out, boundary("----=_Related_"), boundary("----=_Alt_"), text, html, inline);
    }
    attachmentList(out, mixed, attachments);
  }

  return out.toBase64Url();
}
