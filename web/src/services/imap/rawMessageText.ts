/**
 * Just enough reading of a message we built ourselves to keep a local copy of it after sending:
 * its headers, the two bodies of its alternative part, a preview and the sender split into name
 * and address. The input is `buildRawEmail`'s output, so nothing here decodes encoded words or
 * transfer encodings; a message from elsewhere gets a rougher but harmless reading.
 */

const BLANK_LINE = "\r\n\r\n";

/** URL-safe base64, with or without "=", to the UTF-8 text it carries. */
export function decodeBase64UrlText(raw: string): string {
  let b64 = raw.replace(/-/g, "+").replace(/_/g, "/");
  while (b64.length % 4 !== 0) b64 += "=";
  const binary = atob(b64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return new TextDecoder("utf-8").decode(bytes);
}

const headerBlockOf = (text: string): string => {
  const end = text.indexOf(BLANK_LINE);
  return end < 0 ? text : text.slice(0, end);
};

const bodyOf = (text: string): string | null => {
  const end = text.indexOf(BLANK_LINE);
  return end < 0 ? null : text.slice(end + BLANK_LINE.length);
};

/**
 * The top-level headers by lower-case name; a repeated header keeps its last value. Values stay
 * as written.
 */
export function parseRawHeaders(text: string): Map<string, string> {
  const headers = new Map<string, string>();
  const unfolded = headerBlockOf(text).replace(/\r\n[ \t]/g, " ");
  for (const line of unfolded.split("\r\n")) {
    const colon = line.indexOf(":");
    if (colon < 0) continue;
    headers.set(line.slice(0, colon).trim().toLowerCase(), line.slice(colon + 1).trim());
  }
  return headers;
}

export interface AlternativeBodies {
  html: string | null;
  text: string | null;
}

const ALTERNATIVE_BOUNDARY = /content-type:\s*multipart\/alternative;\s*boundary="([^"]*)"/i;

/**
 * The html and plain bodies of the message. A single-part message is taken as html whatever its
 * type; a multipart one yields bodies only through its multipart/alternative part.
 */
export function extractAlternativeBodies(text: string): AlternativeBodies {
  const contentType = /(?:^|\n)content-type:([^;\r\n]*)/i.exec(headerBlockOf(text));
  const topType = (contentType?.[1] ?? "").trim().toLowerCase();
  if (!topType.startsWith("multipart/")) return { html: bodyOf(text), text: null };

  const boundary = ALTERNATIVE_BOUNDARY.exec(text)?.[1];
  if (!boundary) return { html: null, text: null };
  let html: string | null = null;
  let plain: string | null = null;
  for (const piece of text.split(`--${boundary}`)) {
    const blank = piece.indexOf(BLANK_LINE);
    if (blank < 0) continue;
    const partHeaders = piece.slice(0, blank).toLowerCase();
    const partBody = piece.slice(blank + BLANK_LINE.length).replace(/(?:\r\n)+$/, "");
    if (html === null && partHeaders.includes("text/html")) html = partBody;
    else if (plain === null && partHeaders.includes("text/plain")) plain = partBody;
  }
  return { html, text: plain };
}

export function stripHtmlTags(html: string): string {
  return html.replace(/<[^>]*>/g, " ").replace(/&nbsp;/g, " ");
}

// The host's JSON reader refuses a lone surrogate, and with it the whole batch the text travels
// in, so a cut never splits a pair.
export function leadingUnits(text: string, n: number): string {
  if (text.length <= n) return text;
  const last = text.charCodeAt(n - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? n - 1 : n);
}

export const previewOf = (text: string, max: number): string => leadingUnits(text.replace(/\s+/g, " ").trim(), max);

/** A preview straight from the source, for a message whose bodies could not be picked out. */
export function snippetFromRaw(text: string, max: number): string {
  let body = bodyOf(text) ?? "";
  const boundary = /boundary="?([^";\r\n]+)"?/i.exec(parseRawHeaders(text).get("content-type") ?? "")?.[1];
  if (boundary) {
    const plainPart = body
      .split(`--${boundary}`)
      .find((piece) => piece.toLowerCase().includes("content-type: text/plain") && piece.includes(BLANK_LINE));
    if (plainPart !== undefined) body = plainPart.slice(plainPart.indexOf(BLANK_LINE) + BLANK_LINE.length);
  }
  return previewOf(stripHtmlTags(body), max);
}

/** The preview of a sent message's local copy. */
export function sentSnippet(text: string, bodies: AlternativeBodies, max = 200): string {
  if (bodies.text !== null) return previewOf(bodies.text, max);
  if (bodies.html !== null) return previewOf(stripHtmlTags(bodies.html), max);
  return snippetFromRaw(text, max);
}

/**
 * A From value split into display name and address. The name is what stands before "<" (quotes
 * kept, "" for a bare "<address>"), null when the value is not of that form.
 */
export function splitFrom(from: string): { fromName: string | null; fromAddress: string } {
  const named = /^([^<]*)<[^>]*>\s*$/.exec(from);
  const fromName = named ? (named[1] ?? "").trim() : null;
  const open = from.lastIndexOf("<");
  const close = open < 0 ? -1 : from.indexOf(">", open);
  const fromAddress = close < 0 ? from.trim() : from.slice(open + 1, close).trim();
  return { fromName, fromAddress };
}
