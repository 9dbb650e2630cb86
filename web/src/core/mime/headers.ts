/** Header values of an outgoing message: addresses, encoded words, the Date and the Message-ID. */
import { isAscii, utf8Base64 } from "./encoding";

/** The Message-ID domain of a sender whose address has no "@" (a local draft, a misconfigured account). */
export const PSEUDO_DOMAIN = "dariv.local";

/**
 * A header value on one line. Subjects and addresses arrive from other programs' mailto links and file
 * names from disk: a line break in one of them would start a header of its own (a hidden Bcc).
 */
export function oneLine(value: string): string {
  return value.replace(/[\r\n\0]/g, " ");
}

/** US-ASCII text unchanged, anything else as exactly one RFC 2047 word, however long. */
export function encodeWord(text: string): string {
  return isAscii(text) ? text : `=?UTF-8?B?${utf8Base64(text)}?=`;
}

/** A quoted-string's content: a backslash or double quote left bare would end the string early. */
function quotedContent(text: string): string {
  return text.replace(/[\\"]/g, "\\$&");
}

export function quotedFileName(name: string): string {
  return `"${quotedContent(oneLine(name))}"`;
}

const NAMED = /^"?([^"<]*?)"?\s*<([^>]*)>$/;
const BRACKETED = /<([^>]*)>/;

/** The address part of an entry: the text in its first angle brackets, else the entry; trimmed. */
function bareAddress(entry: string): string {
  const m = BRACKETED.exec(entry);
  return (m ? (m[1] ?? "") : entry).trim();
}

export function formatAddress(entry: string): string {
  const text = oneLine(entry).trim();
  const m = NAMED.exec(text);
  const name = m?.[1]?.trim() ?? "";
  if (!m || !name) return bareAddress(text);
  const address = (m[2] ?? "").trim();
  const shown = isAscii(name) ? `"${quotedContent(name)}"` : encodeWord(name);
  return `${shown} <${address}>`;
}

/** Entries joined on one line; empty ones (a draft's blank To field) are left out. */
export function formatAddressList(entries: readonly string[] | undefined): string {
  if (!entries) return "";
  const out: string[] = [];
  for (const entry of entries) {
    const formatted = formatAddress(entry);
    if (formatted) out.push(formatted);
  }
  return out.join(", ");
}

export function messageIdDomain(from: string): string {
  const address = bareAddress(oneLine(from));
  const at = address.indexOf("@");
  if (at < 0) return PSEUDO_DOMAIN;
  const next = address.indexOf("@", at + 1);
  const domain = address.slice(at + 1, next < 0 ? undefined : next).trim();
  return domain || PSEUDO_DOMAIN;
}

const DAYS = "SunMonTueWedThuFriSat";
const MONTHS = "JanFebMarAprMayJunJulAugSepOctNovDec";
const two = (n: number) => String(n).padStart(2, "0");

/** Always UTC, written as GMT: "Sun, 13 Dec 2026 19:03:57 GMT". */
export function formatDate(ms: number): string {
  const d = new Date(ms);
  const day = DAYS.slice(d.getUTCDay() * 3, d.getUTCDay() * 3 + 3);
  const month = MONTHS.slice(d.getUTCMonth() * 3, d.getUTCMonth() * 3 + 3);
  const time = `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}`;
  return `${day}, ${two(d.getUTCDate())} ${month} ${String(d.getUTCFullYear()).padStart(4, "0")} ${time} GMT`;
}
