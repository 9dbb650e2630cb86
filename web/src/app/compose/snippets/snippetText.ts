/**
 * Turning stored templates into ";;" snippets, and the texts a snippet is inserted as. Every
 * composer personalises a snippet through `fillSnippetFirstName` before the autocomplete inserts it.
 */
import type { DbTemplate } from "../../../core/data/templates";
import { decodeTextEntities } from "../../../core/htmlEntities";
import { escapeHtml } from "../../../kit/sanitize/escapeHtml";

/** A template offered in the composers by its trigger. */
export interface Snippet {
  id: string;
  /** ";;" followed by the shortcut. */
  trigger: string;
  label: string;
  /** Plain text, lines separated by line feeds. */
  body: string;
  /** The HTML inserted in place of `body`; "" when the snippet has only its plain text. */
  bodyHtml: string;
}

/** The placeholder a template writes where the recipient's first name goes. */
export const FIRST_NAME_PLACEHOLDER = "{firstName}";

/** How many characters of a template's name make its trigger when it has no shortcut. */
const NAME_TRIGGER_LENGTH = 8;

/** Text made safe anywhere in markup, single-quoted attributes included. */
export function escapeSnippetText(text: string): string {
  return escapeHtml(text).replace(/'/g, "&#39;");
}

/** A plain-text body as the one paragraph it is inserted as, each line break a `<br>`. */
export function plainSnippetHtml(body: string): string {
  return `<p>${escapeSnippetText(body).replace(/\r\n?|\n/g, "<br>")}</p>`;
}

/** What the editor receives for a snippet: its own HTML when it has any, else its plain body. */
export function snippetHtml(snippet: Snippet): string {
  return snippet.bodyHtml ? snippet.bodyHtml : plainSnippetHtml(snippet.body);
}

/** A template's name reduced to a trigger word: lower case, accents dropped, only a–z and 0–9. */
export function slugifyTemplateName(name: string): string {
  return name
    .toLowerCase()
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^a-z0-9]+/g, "");
}

/**
 * A template body's readable text, for the list and for composers that insert plain text. Simpler
 * than the mail rule (`htmlToPlainText` of the address utilities): a template is the editor's own
 * markup, so only its breaks and paragraphs count and blanks are kept as typed.
 */
export function templateHtmlToPlainText(html: string): string {
  const text = html
    .replace(/<br\s*\/?>/gi, "\n")
    .replace(/<\/p>/gi, "\n\n")
    .replace(/<[^>]*>/g, "");
  return decodeTextEntities(text).trim();
}

function triggerOf(template: Pick<DbTemplate, "name" | "shortcut">): string {
  const shortcut = template.shortcut ?? "";
  if (shortcut.startsWith(";;")) return shortcut;
  if (shortcut !== "") return `;;${shortcut}`;
  return `;;${Array.from(slugifyTemplateName(template.name)).slice(0, NAME_TRIGGER_LENGTH).join("")}`;
}

export function templateToSnippet(template: Pick<DbTemplate, "id" | "name" | "shortcut" | "body_html">): Snippet {
  return {
    id: template.id,
    trigger: triggerOf(template),
    label: template.name,
    body: templateHtmlToPlainText(template.body_html),
    bodyHtml: template.body_html,
  };
}

/**
 * The snippet with every "{firstName}" replaced by `firstName`. The name comes from a received
 * header, so in the HTML it goes in as text.
 */
export function fillSnippetFirstName(snippet: Snippet, firstName: string): Snippet {
  return {
    ...snippet,
    body: snippet.body.split(FIRST_NAME_PLACEHOLDER).join(firstName),
    bodyHtml: snippet.bodyHtml.split(FIRST_NAME_PLACEHOLDER).join(escapeSnippetText(firstName)),
  };
}

/** A person a composer may greet: a display name and an address, either possibly empty. */
export interface GreetedPerson {
  name?: string | null;
  email?: string | null;
}

const firstWord = (text: string | null | undefined): string => (text ?? "").trim().split(/\s+/)[0] ?? "";

/**
 * The first name a composer greets with: the first word of the first recipient's name, else the
 * part of that recipient's address before "@", else the first word of the original sender's name
 * (replies), else `fallback`.
 */
export function snippetFirstName(
  recipient: GreetedPerson | null | undefined,
  originalSenderName: string | null | undefined,
  fallback: string,
): string {
  const fromName = firstWord(recipient?.name);
  if (fromName) return fromName;
  const local = (recipient?.email ?? "").trim().split("@")[0] ?? "";
  if (local) return local;
  const sender = firstWord(originalSenderName);
  return sender || fallback;
}
