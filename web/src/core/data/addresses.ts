/**
 * Address and header utilities shared by the data modules and the views. All synchronous, no
 * database access.
 */
import { decodeTextEntities } from "../htmlEntities";

/** One element of a parsed address list. */
export interface AddressEntry {
  name: string | null;
  email: string;
}

/** The form every stored address is compared in. */
export function normalizeEmail(email: string): string {
  return email.toLowerCase().trim();
}

/**
 * A Message-ID (or References / In-Reply-To element) without its angle brackets, so the same id
 * matches whether a client wrote it bracketed or bare.
 */
export function normalizeMessageIdHeader(header: string | null | undefined): string | null {
  if (header == null) return null;
  let id = header.trim();
  if (id.startsWith("<")) id = id.slice(1);
  if (id.endsWith(">")) id = id.slice(0, -1);
  return id === "" ? null : id;
}

/**
 * The list without the later copies of a message already seen under the same Message-ID (the
 * same mail reached through two folders or labels). Records without an id are never merged.
 */
export function dedupeByMessageIdHeader<T extends { messageIdHeader?: string | null }>(records: readonly T[]): T[] {
  const seen = new Set<string>();
  const out: T[] = [];
  for (const record of records) {
    const id = normalizeMessageIdHeader(record.messageIdHeader);
    if (id !== null) {
      if (seen.has(id)) continue;
      seen.add(id);
    }
    out.push(record);
  }
  return out;
}

const STYLE_OR_SCRIPT = /<(style|script)\b[^>]*>[\s\S]*?<\/\1\s*>/gi;
const LINE_BREAK_TAG = /<br\b[^>]*>/gi;
const BLOCK_END_TAG = /<\/(?:p|div|tr|li|h[1-6])\s*>/gi;
const ANY_TAG = /<[^>]*>/g;
// A run of line breaks counts as one run even when the tags that made it left blanks between the
// breaks; otherwise a row of empty paragraphs would survive as a column of blank lines.
const LINE_BREAK_RUN = /\n(?:[ \t]*\n){2,}/g;

/**
 * Readable text of a mail's HTML body, for snippets, quoting and the plain-text part: mail is
 * anyone's markup, so style and script go, block ends break lines and blank runs collapse. A
 * template body has its own, simpler rule in the composer's snippets.
 */
export function htmlToPlainText(html: string): string {
  const text = html
    .replace(STYLE_OR_SCRIPT, " ")
    .replace(LINE_BREAK_TAG, "\n")
    .replace(BLOCK_END_TAG, "\n")
    .replace(ANY_TAG, " ")
    // Mail also writes quotes as entities; they go before `&amp;` like the others.
    .replace(/&quot;/g, '"')
    .replace(/&#0?39;/g, "'");
  return decodeTextEntities(text)
    .replace(/[ \t]{2,}/g, " ")
    .replace(LINE_BREAK_RUN, "\n\n")
    .trim();
}

// A comma splits unless a ">" comes before the next "<", i.e. unless it stands inside brackets.
const LIST_SEPARATOR = /,(?![^<]*>)/;
const NAMED_ADDRESS = /^"?([^"<]*)"?\s*<([^>]+)>$/;

/**
 * The entries of an address-list header. Pieces without "@" are glued to the following ones, so
 * an unquoted "Family, Given <a@b>" stays one entry; text that is no address (a group's name) is
 * still an entry, with that text as its address.
 */
export function parseAddressList(text: string | null | undefined): AddressEntry[] {
  if (!text) return [];
  const pieces = text
    .split(LIST_SEPARATOR)
    .map((p) => p.trim())
    .filter((p) => p !== "");
  const entries: string[] = [];
  let held: string[] = [];
  for (const piece of pieces) {
    held.push(piece);
    if (piece.includes("@")) {
      entries.push(held.join(", "));
      held = [];
    }
  }
  if (held.length > 0) entries.push(held.join(", "));
  return entries.map((entry) => {
    const m = NAMED_ADDRESS.exec(entry);
    if (!m) return { name: null, email: entry };
    const name = (m[1] ?? "").trim();
    return { name: name === "" ? null : name, email: (m[2] ?? "").trim() };
  });
}
