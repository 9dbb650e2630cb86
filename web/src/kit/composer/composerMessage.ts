/**
 * The pure pieces of the earlier composer's message: the reply quote and forward blocks, the
 * signature block, subjects, reply recipients and the template placeholders. Every text that goes
 * into HTML is escaped; every stored body passes through the sanitiser.
 */
import type { DbMessage } from "../../core/data/messages";
import { escapeHtml } from "../sanitize/escapeHtml";
import { sanitizeHtml } from "../sanitize/sanitizeHtml";
import type { ComposerMode, OpenComposerOptions } from "../../stores/composerStore";

/** The stored fields of a message that the quote, the forward block and the replies read. */
export type SourceMessage = Pick<
  DbMessage,
  "id" | "thread_id" | "from_name" | "from_address" | "reply_to" | "to_addresses" | "cc_addresses" | "subject" | "body_html" | "body_text" | "date"
>;

export const QUOTE_STYLE = "border-left:2px solid #ccc;padding-left:12px;margin-left:0;color:#666";
export const SIGNATURE_STYLE = "margin-top:16px;border-top:1px solid #e5e5e5;padding-top:12px";

/** The message's date in the local date-and-time form of the user's locale. */
export const formatSourceDate = (ms: number): string => new Date(ms).toLocaleString();

function quotedBody(message: Pick<SourceMessage, "body_html" | "body_text">): string {
  if (message.body_html) return sanitizeHtml(message.body_html);
  return escapeHtml(message.body_text ?? "");
}

function senderLabel(message: Pick<SourceMessage, "from_name" | "from_address">): string {
  if (message.from_name && message.from_address) return `${escapeHtml(message.from_name)} &lt;${escapeHtml(message.from_address)}&gt;`;
  if (message.from_address) return escapeHtml(message.from_address);
  if (message.from_name) return escapeHtml(message.from_name);
  return "Unknown";
}

export function buildReplyQuoteHtml(message: SourceMessage, formatDate: (ms: number) => string = formatSourceDate): string {
  const line = `On ${escapeHtml(formatDate(message.date))}, ${senderLabel(message)} wrote:`;
  return `<br><br><div style="${QUOTE_STYLE}">${line}<br>${quotedBody(message)}</div>`;
}

export function buildForwardHtml(message: SourceMessage, formatDate: (ms: number) => string = formatSourceDate): string {
  const lines = [
    "---------- Forwarded message ---------",
    `From: ${escapeHtml(message.from_name ?? "")} &lt;${escapeHtml(message.from_address ?? "")}&gt;`,
    `Date: ${escapeHtml(formatDate(message.date))}`,
    `Subject: ${escapeHtml(message.subject ?? "")}`,
    `To: ${escapeHtml(message.to_addresses ?? "")}`,
    "",
    quotedBody(message),
  ];
  return `<br><br>${lines.join("<br>")}`;
}

/** The signature under a message: sanitised, in its own ruled-off block. */
export function signatureBlockHtml(signatureHtml: string): string {
  return `<div style="${SIGNATURE_STYLE}">${sanitizeHtml(signatureHtml)}</div>`;
}

/** The body that is sent: the editor's HTML, then the signature when there is one. */
export function assembleBody(editorHtml: string, signatureHtml: string): string {
  return signatureHtml ? editorHtml + signatureBlockHtml(signatureHtml) : editorHtml;
}

/** "Re: " or "Fwd: " in front, unless the subject already begins with it in any case. */
export function prefixedSubject(prefix: "Re: " | "Fwd: ", subject: string | null | undefined): string {
  const text = subject ?? "";
  const bare = prefix.trimEnd().toLowerCase();
  return text.toLowerCase().startsWith(bare) ? text : prefix + text;
}

const splitAddresses = (text: string | null | undefined): string[] =>
  (text ?? "")
    .split(",")
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");

/** An entry names one of `own` when its address (in angle brackets or bare) is one of them, in any case. */
function isOwnAddress(entry: string, own: ReadonlySet<string>): boolean {
  const bracketed = /<([^>]*)>/.exec(entry);
  return own.has((bracketed ? bracketed[1]! : entry).trim().toLowerCase());
}

/**
 * To and Cc of a reply: the reply target (reply_to, else the sender); reply-all adds the message's
 * To entries without repeats and its Cc entries, leaving out the account's own addresses.
 */
export function replyRecipients(
  message: Pick<SourceMessage, "reply_to" | "from_address" | "to_addresses" | "cc_addresses">,
  mode: "reply" | "replyAll",
  ownAddresses: readonly string[],
): { to: string[]; cc: string[] } {
  const target = (message.reply_to ?? message.from_address ?? "").trim();
  const to = target ? [target] : [];
  if (mode === "reply") return { to, cc: [] };
  const own = new Set(ownAddresses.map((a) => a.trim().toLowerCase()));
  for (const entry of splitAddresses(message.to_addresses)) {
    if (!to.includes(entry) && !isOwnAddress(entry, own)) to.push(entry);
  }
  const cc: string[] = [];
  for (const entry of splitAddresses(message.cc_addresses)) {
    if (!cc.includes(entry) && !to.includes(entry) && !isOwnAddress(entry, own)) cc.push(entry);
  }
  return { to, cc };
}

/** What the thread view passes to `openComposer` to answer or forward `message`. */
export function composerOptionsFor(
  mode: Exclude<ComposerMode, "new">,
  message: SourceMessage,
  ownAddresses: readonly string[],
): OpenComposerOptions {
  const threading = { threadId: message.thread_id, inReplyToMessageId: message.id };
  if (mode === "forward") {
    return { mode, to: [], cc: [], subject: prefixedSubject("Fwd: ", message.subject), bodyHtml: buildForwardHtml(message), ...threading };
  }
  const { to, cc } = replyRecipients(message, mode, ownAddresses);
  return { mode, to, cc, subject: prefixedSubject("Re: ", message.subject), bodyHtml: buildReplyQuoteHtml(message), ...threading };
}

/** The placeholders a template body may hold, with the text the template editor shows for each. */
export const TEMPLATE_VARIABLES = [
  { key: "{{first_name}}", description: "Recipient's first name" },
  { key: "{{last_name}}", description: "Recipient's last name" },
  { key: "{{email}}", description: "Recipient's email address" },
  { key: "{{my_name}}", description: "Your display name" },
  { key: "{{my_email}}", description: "Your email address" },
  { key: "{{subject}}", description: "Thread subject" },
  { key: "{{date}}", description: "Today's date" },
  { key: "{{day}}", description: "Day of week" },
] as const;

export interface TemplateContext {
  /** The display name of the contact of the first To address; empty without one. */
  recipientName: string;
  recipientEmail: string;
  myName: string;
  myEmail: string;
  subject: string;
  now: Date;
}

export function templateValues(context: TemplateContext): Record<string, string> {
  const words = context.recipientName.trim().split(/\s+/).filter((w) => w !== "");
  return {
    "{{first_name}}": words[0] ?? "",
    "{{last_name}}": words.slice(1).join(" "),
    "{{email}}": context.recipientEmail,
    "{{my_name}}": context.myName,
    "{{my_email}}": context.myEmail,
    "{{subject}}": context.subject,
    "{{date}}": context.now.toLocaleDateString("en-US", { month: "long", day: "numeric", year: "numeric" }),
    "{{day}}": context.now.toLocaleDateString("en-US", { weekday: "long" }),
  };
}

/** Every placeholder replaced by its value, escaped; a body without "{{" is returned as it is. */
export function substituteTemplateVariables(bodyHtml: string, values: Record<string, string>): string {
  if (!bodyHtml.includes("{{")) return bodyHtml;
  let out = bodyHtml;
  for (const [key, value] of Object.entries(values)) out = out.split(key).join(escapeHtml(value));
  return out;
}

/** The first template, in list order, whose shortcut ends the text. */
export function matchShortcut<T extends { shortcut: string | null }>(text: string, templates: readonly T[]): T | null {
  return templates.find((t) => !!t.shortcut && text.endsWith(t.shortcut)) ?? null;
}
