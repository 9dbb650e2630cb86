import { decodeTextEntities } from "../../core/htmlEntities";

const LINE_BREAK = /<br\s*\/?\s*>/gi;
const PARAGRAPH_END = /<\/p\s*>/gi;
const ANY_TAG = /<[^>]*>/g;

/**
 * A template's body as one line of plain text, cut to `limit` characters with "…". Breaks and
 * paragraph ends become blanks so that words of two lines do not run together.
 */
export function htmlExcerpt(html: string, limit: number): string {
  if (!html) return "";
  const text = decodeTextEntities(html.replace(LINE_BREAK, " ").replace(PARAGRAPH_END, " ").replace(ANY_TAG, ""))
    .replace(/\s+/g, " ")
    .trim();
  return text.length > limit ? `${text.slice(0, limit)}…` : text;
}
export const templateExcerpt = htmlExcerpt;

/** The shortcut as stored: the word alone, without the two semicolons that type it. */
export const stripShortcutPrefix = (text: string): string => (text.startsWith(";;") ? text.slice(2) : text);

/** A field left blank is stored as no value. */
export const orNull = (text: string): string | null => (text.trim() === "" ? null : text.trim());

/** The shortcut of a save: trimmed, one leading ";;" removed, nothing left is none. */
export const shortcutToStore = (text: string): string | null => orNull(stripShortcutPrefix(text.trim()));

const LINK_SCHEMES = /^(https?:\/\/|mailto:)/i;

/** Links a template may carry: web addresses and mail addresses, nothing a click could run. */
export const isTemplateLink = (url: string): boolean => LINK_SCHEMES.test(url.trim());
