/**
 * How mail becomes prompt text. Mail content always stands inside an `<email_content>` block, which
 * the prompts tell the model to read as data; mail text is written so that it cannot close or open
 * such a block itself, and a cut never leaves one open.
 */

/** The stored-message columns the prompts read. */
export interface PromptMessage {
  id?: string;
  subject?: string | null;
  from_name?: string | null;
  from_address?: string | null;
  date: number;
  body_text?: string | null;
  body_html?: string | null;
  snippet?: string | null;
}

const OPEN = "<email_content>";
const CLOSE = "</email_content>";
const GUARD_TAG = /<(\/?email_content\s*>)/gi;
const OWN_TAG = /<(\/?)email_content>/g;

/** Mail text with the guard's own tags defused ("&lt;" for their "<"), in any letter case. */
export const defuseGuardTags = (text: string): string => text.replace(GUARD_TAG, "&lt;$1");

/** `text` inside one guard block, defused. */
export const guardBlock = (text: string): string => `${OPEN}${defuseGuardTags(text)}${CLOSE}`;

/** The first `limit` characters, with a closing tag for each block the cut left open. */
export function cutKeepingGuard(text: string, limit: number): string {
  const cut = text.slice(0, limit);
  let open = 0;
  for (const match of cut.matchAll(OWN_TAG)) open = match[1] === "/" ? Math.max(0, open - 1) : open + 1;
  return cut + CLOSE.repeat(open);
}

/** A body in HTML as plain text: breaks and paragraphs kept as line feeds, tags dropped, the common entities decoded. */
export function htmlToPromptText(html: string): string {
  return html
    .replace(/<br\s*\/?>/gi, "\n")
    .replace(/<\/p>/gi, "\n\n")
    .replace(/<[^>]+>/g, "")
    .replace(/&nbsp;/g, " ")
    .replace(/&amp;/g, "&")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .trim();
}

export const promptDate = (ms: number): string =>
  new Date(ms).toLocaleDateString("en-US", { month: "short", day: "numeric", year: "numeric" });

export function promptSender(m: Pick<PromptMessage, "from_name" | "from_address">): string {
  if (m.from_name) return `${m.from_name} <${m.from_address ?? ""}>`;
  return m.from_address || "Unknown";
}

function promptBody(m: PromptMessage): string {
  const text = (m.body_text ?? "").trim();
  if (text !== "") return text;
  // An HTML body that holds no text counts as none: the snippet is all the message has then.
  const fromHtml = m.body_html ? htmlToPromptText(m.body_html) : "";
  return fromHtml !== "" ? fromHtml : (m.snippet ?? "").trim();
}

/** One message as the summary, quick replies and task extraction send it. */
export function formatMessageForAi(m: PromptMessage): string {
  return guardBlock(`From: ${promptSender(m)}\nDate: ${promptDate(m.date)}\n\n${promptBody(m)}`);
}

export const MESSAGE_SEPARATOR = "\n---\n";

export const threadSubject = (messages: readonly PromptMessage[]): string => messages[0]?.subject || "No subject";
