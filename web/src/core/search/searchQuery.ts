/**
 * The query language shared by the search box and saved searches: free text plus operators
 * (`from:`, `to:`, `subject:`, `label:`, `has:attachment`, `is:unread|read|starred`,
 * `before:`, `after:`), the free text's translation into an FTS5 MATCH expression, and the
 * relative-date tokens that saved searches hold.
 *
 * The parser never fails: an operator it cannot use is cut out of the text and ignored, so what
 * the user meant as a filter never turns into words the index must find.
 */
import { searchNow } from "./clock";

export interface ParsedSearchQuery {
  /** What remains after the operators are cut out: blanks collapsed, trimmed; may be empty. */
  freeText: string;
  from?: string;
  to?: string;
  subject?: string;
  label?: string;
  hasAttachment?: true;
  isUnread?: true;
  isRead?: true;
  isStarred?: true;
  /** Unix seconds, local midnight of the day given */
  before?: number;
  /** Unix seconds, local midnight of the day given */
  after?: number;
}

// An operator at the start or after white space; its value is a double-quoted text (quotes not
// kept) or a run of non-blank characters. The white space before it belongs to the match, so
// cutting the match out leaves no gap behind.
const OPERATOR = /(?:^|\s)(from|to|subject|has|is|before|after|label):\s*(?:"([^"]*)"|(\S+))/gi;

/**
 * Local midnight of a "year-month-day" or "year/month/day" text, in whole Unix seconds; null
 * when it does not have exactly three numeric parts. Day and month are not checked against the
 * calendar: they roll over as the count reaches (February 30 is March 1).
 */
function parseSearchDate(value: string): number | null {
  const parts = value.replace(/-/g, "/").split("/");
  if (parts.length !== 3 || !parts.every((p) => /^[0-9]+$/.test(p))) return null;
  const [year, month, day] = parts.map((p) => Number.parseInt(p, 10)) as [number, number, number];
  // setFullYear, because the Date constructor reads the years 0 to 99 as 1900 to 1999.
  const date = new Date(2000, 0, 1, 0, 0, 0, 0);
  date.setFullYear(year, month - 1, day);
  const ms = date.getTime();
  return Number.isFinite(ms) ? Math.trunc(ms / 1000) : null;
}

export function parseSearchQuery(query: string): ParsedSearchQuery {
  const parsed: ParsedSearchQuery = { freeText: "" };
  const cuts: Array<[number, number]> = [];
  for (const match of query.matchAll(OPERATOR)) {
    cuts.push([match.index ?? 0, (match.index ?? 0) + match[0].length]);
    const name = (match[1] as string).toLowerCase();
    const value = match[2] ?? match[3] ?? "";
    switch (name) {
      case "from":
      case "to":
      case "subject":
      case "label":
        parsed[name] = value;
        break;
      case "has":
        if (value.toLowerCase() === "attachment") parsed.hasAttachment = true;
        break;
      case "is": {
        const flag = value.toLowerCase();
        if (flag === "unread") parsed.isUnread = true;
        else if (flag === "read") parsed.isRead = true;
        else if (flag === "starred") parsed.isStarred = true;
        break;
      }
      case "before":
      case "after": {
        const seconds = parseSearchDate(value);
        if (seconds !== null) parsed[name] = seconds;
        break;
      }
    }
  }
  // From the last match to the first, so the earlier positions stay valid.
  let rest = query;
  for (let i = cuts.length - 1; i >= 0; i -= 1) {
    const [start, end] = cuts[i] as [number, number];
    rest = rest.slice(0, start) + rest.slice(end);
  }
  parsed.freeText = rest.replace(/\s+/g, " ").trim();
  return parsed;
}

const NOT_LETTER_OR_DIGIT = /[^\p{L}\p{N}]/gu;

/**
 * The FTS5 MATCH expression of a free text, or "" when nothing is left to match. Every piece is a
 * quoted string (so no user text is read as FTS5 syntax), a trailing "*" making it a prefix
 * query; all pieces must match. Two or more pieces also find the words written together
 * ("news letter" finds "newsletter").
 */
export function buildFtsMatchQuery(freeText: string): string {
  const quoted: string[] = [];
  const bare: string[] = [];
  for (const piece of freeText.split(/\s+/)) {
    if (piece === "") continue;
    const prefix = piece.endsWith("*");
    const word = prefix ? piece.slice(0, -1) : piece;
    if (word === "") continue;
    quoted.push(`"${word.replace(/"/g, '""')}"${prefix ? "*" : ""}`);
    bare.push(word);
  }
  if (quoted.length === 0) return "";
  const all = quoted.join(" ");
  const joined = bare.join("").replace(NOT_LETTER_OR_DIGIT, "");
  if (quoted.length >= 2 && [...joined].length >= 3) return `(${all}) OR "${joined}"*`;
  return all;
}

function localDateText(daysBack: number): string {
  const day = new Date(searchNow());
  day.setDate(day.getDate() - daysBack);
  const pad = (n: number, width: number) => String(n).padStart(width, "0");
  return `${pad(day.getFullYear(), 4)}/${pad(day.getMonth() + 1, 2)}/${pad(day.getDate(), 2)}`;
}

/** Replaces the relative-date tokens of a saved query with local dates (year/month/day). */
export function expandDateTokens(query: string): string {
  return query
    .replace(/__LAST_7_DAYS__/g, () => localDateText(7))
    .replace(/__LAST_30_DAYS__/g, () => localDateText(30))
    .replace(/__TODAY__/g, () => localDateText(0));
}
