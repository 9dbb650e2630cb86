/**
 * The built-in ";;" snippets a composer offers when it is given no snippet list of its own. Bodies
 * are Swedish whatever the interface language is: they are text sent to others, not the interface.
 */
import { escapeHtml } from "../../../kit/sanitize/escapeHtml";
import type { Snippet } from "../snippets/snippetText";

/** Stands for the sending account's first name; a composer fills it in with `fillSnippetSender`. */
export const SENDER_FIRST_NAME = "{senderFirstName}";

const htmlOf = (body: string): string => body.split("\n").map(escapeHtml).join("<br>");

const snippet = (id: string, trigger: string, label: string, lines: string[]): Snippet => {
  const body = lines.join("\n");
  return { id, trigger, label, body, bodyHtml: htmlOf(body) };
};

export const DEFAULT_SNIPPETS: readonly Snippet[] = [
  snippet("s1", ";;hej", "Hälsning", ["Hej {firstName},", "", "Tack för ditt meddelande. "]),
  snippet("s2", ";;tack", "Tack", ["Tack så mycket för ditt snabba svar!", "", "Mvh", SENDER_FIRST_NAME]),
  snippet("s3", ";;mote", "Boka möte", [
    "Vad sägs om ett kort möte på 25 min? Jag föreslår:",
    "",
    "• Tisdag 10:00",
    "• Onsdag 14:30",
    "• Torsdag 09:15",
    "",
    "Vilken passar bäst?",
    "",
    "Mvh",
    SENDER_FIRST_NAME,
  ]),
  snippet("s4", ";;avtal", "Avtal skickas", [
    "Bifogat hittar du avtalet för signering. Hör av dig om något är oklart.",
    "",
    "Mvh",
    SENDER_FIRST_NAME,
  ]),
];

/** The first word of an account's display name, or null when it has none. */
export function senderFirstName(displayName: string | null | undefined): string | null {
  const first = (displayName ?? "").trim().split(/\s+/)[0];
  return first ? first : null;
}

function fillLines(text: string, separator: string, name: string | null, escape: (s: string) => string): string {
  const lines = text.split(separator);
  const filled: string[] = [];
  for (const line of lines) {
    if (line !== SENDER_FIRST_NAME) filled.push(line);
    // An account without a display name signs with nothing rather than a stray placeholder.
    else if (name) filled.push(escape(name));
  }
  return filled.join(separator);
}

/**
 * The snippet as inserted for an account named `displayName`: its closing line carries the
 * first word of that name, and is left out when the account has no name.
 */
export function fillSnippetSender(snippet: Snippet, displayName: string | null | undefined): Snippet {
  const name = senderFirstName(displayName);
  return {
    ...snippet,
    body: fillLines(snippet.body, "\n", name, (s) => s),
    bodyHtml: fillLines(snippet.bodyHtml, "<br>", name, escapeHtml),
  };
}
