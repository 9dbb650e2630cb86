/**
 * The pieces an outgoing message is built from: the quoted original of a reply, the two forward
 * headers (the send hook's and the reply window's, which differ on purpose), sender and recipient
 * texts, and the body of a message typed as plain text.
 */
import { parseAddressList } from "../../../core/data/addresses";
import type { GraphRecipient } from "../../../services/graph/graphClient";
import type { ThreadMessage } from "../../reading/threadMessages";
import { escapeHtmlAngles } from "../../../kit/sanitize/escapeHtml";
import { escapeHtmlText } from "../editor/pasteText";

export interface ReplyQuoteInput {
  fromName: string | null | undefined;
  fromEmail: string;
  dateLabel: string;
  bodyHtml: string;
}

const QUOTE_STYLE = "margin:0 0 0 0.8ex;border-left:2px solid #ccc;padding-left:1ex;color:#555;";

/** The original under a reply: "Den {date} skrev {who}:" and the body in a blockquote, unchanged. */
export function buildReplyQuote({ fromName, fromEmail, dateLabel, bodyHtml }: ReplyQuoteInput): string {
  const name = (fromName ?? "").trim();
  const who =
    name !== "" && name !== fromEmail
      ? `${escapeHtmlAngles(name)} &lt;${escapeHtmlAngles(fromEmail)}&gt;`
      : escapeHtmlAngles(fromEmail);
  return (
    `<br><br><div>Den ${escapeHtmlAngles(dateLabel)} skrev ${who}:</div>` +
    `<blockquote style="${QUOTE_STYLE}">${bodyHtml}</blockquote>`
  );
}
export const buildQuotedReplyHtml = buildReplyQuote;

const QUOTE_DATE = new Intl.DateTimeFormat("sv-SE", {
  year: "numeric",
  month: "long",
  day: "numeric",
  hour: "2-digit",
  minute: "2-digit",
});

/** "15 december 2026 09:05"; "" for a date that cannot be shown. */
export function formatQuoteDate(date: number | Date): string {
  try {
    return QUOTE_DATE.format(date);
  } catch {
    return "";
  }
}

interface NamedAddress {
  name?: string | null;
  email: string;
}

function forwardPerson(person: NamedAddress): string {
  // The loaders put the address in `name` when a header names nobody; that is no name.
  const name = person.name?.trim();
  return name && name !== person.email
    ? `${escapeHtmlText(name)} &lt;${escapeHtmlText(person.email)}&gt;`
    : escapeHtmlText(person.email);
}

/** The send hook's forward header, followed by the forwarded body. */
export function buildForwardHeader(message: Pick<ThreadMessage, "from" | "to" | "cc" | "subject" | "date" | "bodyHtml">): string {
  const cc = message.cc ?? [];
  return (
    '<div style="border-top: 1px solid #ccc; padding-top: 12px; margin-top: 12px; font-size: 13px;">' +
    `<div><b>Från:</b> ${forwardPerson(message.from)}</div>` +
    `<div><b>Skickat:</b> ${escapeHtmlText(new Date(message.date).toLocaleString("sv-SE"))}</div>` +
    `<div><b>Till:</b> ${message.to.map(forwardPerson).join(", ")}</div>` +
    (cc.length > 0 ? `<div><b>Kopia:</b> ${cc.map(forwardPerson).join(", ")}</div>` : "") +
    `<div><b>Ämne:</b> ${escapeHtmlText(message.subject)}</div></div>` +
    `<div>${message.bodyHtml}</div>`
  );
}

export interface ForwardOriginal {
  fromName: string | null;
  fromEmail: string;
  fullDateLabel: string;
  toRecipients: NamedAddress[];
  ccRecipients: NamedAddress[];
  subject: string;
  bodyHtml: string;
}

function windowPerson(person: NamedAddress): string {
  const name = person.name?.trim();
  return name ? `${escapeHtmlAngles(name)} &lt;${escapeHtmlAngles(person.email)}&gt;` : escapeHtmlAngles(person.email);
}

/**
 * The reply window's forward block: "<br/>", the header (only the lines that have something to
 * say) and the original body.
 */
export function buildWindowForwardHtml(original: ForwardOriginal): string {
  const name = original.fromName?.trim();
  const from = `${name ? `${escapeHtmlAngles(name)} ` : ""}&lt;${escapeHtmlAngles(original.fromEmail)}&gt;`;
  const lines = [`<div><b>Från:</b> ${from}</div>`];
  if (original.fullDateLabel) lines.push(`<div><b>Skickat:</b> ${escapeHtmlAngles(original.fullDateLabel)}</div>`);
  if (original.toRecipients.length > 0) {
    lines.push(`<div><b>Till:</b> ${original.toRecipients.map(windowPerson).join(", ")}</div>`);
  }
  if (original.ccRecipients.length > 0) {
    lines.push(`<div><b>Kopia:</b> ${original.ccRecipients.map(windowPerson).join(", ")}</div>`);
  }
  lines.push(`<div><b>Ämne:</b> ${escapeHtmlAngles(original.subject)}</div>`);
  return (
    '<br/><div style="border-top:1px solid #ccc;padding-top:12px;margin-top:12px;font-size:13px;">' +
    lines.join("") +
    `</div><div>${original.bodyHtml}</div>`
  );
}

/** "Name <address>" when there is a name, else the address. */
export function formatFromAddress(address: string, displayName: string | null | undefined): string {
  const name = (displayName ?? "").trim();
  return name !== "" ? `${name} <${address}>` : address;
}

// Characters that make a display name unsafe to write bare in an address header.
const NEEDS_QUOTES = /[,;<>@"()]/;

/**
 * One recipient as header text. A name that holds a separator or other special character becomes
 * a quoted string, so the recipient cannot fall apart into two when the text is split again.
 */
export function formatRecipient(name: string | null | undefined, email: string): string {
  const shown = (name ?? "").trim();
  if (shown === "" || shown === email) return email;
  if (!NEEDS_QUOTES.test(shown)) return `${shown} <${email}>`;
  return `"${shown.replace(/["\\]/g, (c) => `\\${c}`)}" <${email}>`;
}

// Semicolons end an entry like commas do, except inside a quoted name or angle brackets.
function semicolonsToCommas(text: string): string {
  let out = "";
  let quoted = false;
  let bracketed = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    if (c === "\\" && quoted) {
      out += c + (text[i + 1] ?? "");
      i++;
      continue;
    }
    if (c === '"' && !bracketed) quoted = !quoted;
    else if (c === "<" && !quoted) bracketed = true;
    else if (c === ">" && !quoted) bracketed = false;
    out += c === ";" && !quoted && !bracketed ? "," : c;
  }
  return out;
}

/**
 * The recipients of a typed list separated by commas or semicolons, trimmed, empty ones dropped.
 * A quoted name that holds a separator stays one recipient ("Doe, John" <j@x.se>).
 */
export function splitAddressList(text: string | null | undefined): string[] {
  if (!text) return [];
  return parseAddressList(semicolonsToCommas(text))
    .map((entry) => formatRecipient(entry.name?.replace(/\\(.)/g, "$1"), entry.email))
    .filter((entry) => entry !== "");
}

// A "<" directly followed by a letter, closed by a later ">".
const HTML_START_TAG = /<[A-Za-z][^>]*>/;

/** Typed text as message HTML; text that already holds markup is taken as it is. */
export function bodyToHtml(text: string): string {
  if (HTML_START_TAG.test(text)) return text;
  return `<div>${escapeHtmlAngles(text).replace(/\r?\n/g, "<br/>")}</div>`;
}

const NAME_AND_ADDRESS = /^([^<]*?)\s*<(.*)>\s*$/s;

/** A recipient text as Graph writes one: a name before "<address>" is kept apart. */
export function toGraphRecipient(text: string): GraphRecipient {
  const m = NAME_AND_ADDRESS.exec(text);
  if (!m) return { emailAddress: { address: text.trim() } };
  let name = (m[1] ?? "").trim();
  // Names written as quoted strings (see formatRecipient) go to Graph as the plain name.
  if (name.length >= 2 && name.startsWith('"') && name.endsWith('"')) name = name.slice(1, -1).replace(/\\(.)/g, "$1");
  return { emailAddress: { address: m[2] ?? "", name } };
}

const SCHEDULE_TIME = new Intl.DateTimeFormat("sv-SE", {
  day: "numeric",
  month: "short",
  hour: "2-digit",
  minute: "2-digit",
});

/** "15 dec. 09:05": when a scheduled message goes. */
export function formatScheduleTime(ms: number): string {
  return SCHEDULE_TIME.format(ms);
}
