/**
 * Text and HTML conversions for what reaches the editor from the clipboard. An ordinary paste goes
 * through `plainTextToHtml`, so only text arrives; a paste marked "with formatting" goes through
 * `cleanPastedHtml` and then the editor's own schema.
 */
import { escapeHtml } from "../../../kit/sanitize/escapeHtml";

/** The editor's name for the kit's escaping: a text node or a double-quoted attribute. */
export const escapeHtmlText: (text: string) => string = escapeHtml;

function linesToHtml(part: string): string {
  return escapeHtmlText(part).replace(/\n/g, "<br>");
}

/**
 * Plain text as editor HTML: a single block stays inline (lines joined by `<br>`) so it flows into
 * the paragraph at the cursor; text with blank lines becomes one paragraph per block.
 */
export function plainTextToHtml(text: string): string {
  const trimmed = text
    .replace(/\r\n?/g, "\n")
    .replace(/^\s*\n/, "")
    .replace(/\n\s*$/, "");
  if (trimmed.trim() === "") return "";
  const parts = trimmed.split(/\n{2,}/).filter((part) => part.trim() !== "");
  if (parts.length === 1) return linesToHtml(parts[0] ?? "");
  return parts.map((part) => `<p>${linesToHtml(part)}</p>`).join("");
}

const DROPPED_ELEMENTS = "style, script, meta, link, title";

function flattenTable(table: HTMLTableElement): void {
  const doc = table.ownerDocument;
  const paragraphs: HTMLParagraphElement[] = [];
  for (const row of Array.from(table.rows)) {
    const text = Array.from(row.cells)
      .map((cell) => (cell.textContent ?? "").trim())
      .filter((cellText) => cellText !== "")
      .join(" ");
    if (text === "") continue;
    const paragraph = doc.createElement("p");
    paragraph.textContent = text;
    paragraphs.push(paragraph);
  }
  table.replaceWith(...paragraphs);
}

/**
 * Strips what a web page or office program puts on the clipboard besides the content (styles,
 * scripts, head elements, comments) and turns tables into one paragraph per row: mail tables pasted
 * from elsewhere rarely survive other clients, the text of their rows does.
 */
export function cleanPastedHtml(html: string): string {
  if (html.trim() === "") return "";
  let doc: Document;
  try {
    doc = new DOMParser().parseFromString(html, "text/html");
  } catch {
    return html;
  }
  const body = doc.body;
  if (!body) return html;
  for (const element of Array.from(body.querySelectorAll(DROPPED_ELEMENTS))) element.remove();
  const comments: Node[] = [];
  const walker = doc.createTreeWalker(body, NodeFilter.SHOW_COMMENT);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) comments.push(node);
  for (const comment of comments) comment.parentNode?.removeChild(comment);
  for (const table of Array.from(body.querySelectorAll("table"))) flattenTable(table);
  return body.innerHTML.trim();
}
