/**
 * The entities that text put into markup comes back with, decoded: the no-break space (as a blank)
 * and the three that escaping writes. `&amp;` goes last, so that text which showed an entity
 * ("&amp;lt;") ends as that entity ("&lt;") and not as the character it names.
 */
export function decodeTextEntities(html: string): string {
  return html.replace(/&nbsp;/g, " ").replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&");
}

/*
 * Text put into markup. One rule, in two strengths: what a text node needs, and what a
 * double-quoted attribute needs on top of it. The apostrophe is never escaped, so neither form is
 * safe in a single-quoted attribute.
 */

/** Escapes the three characters that can start markup; quotes stay as they are. */
export function escapeHtmlAngles(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

/** Text made safe for element content and double-quoted attributes (not single-quoted ones). */
export function escapeHtml(text: string): string {
  return escapeHtmlAngles(text).replace(/"/g, "&quot;");
}
