/**
 * The thread view's own print and export: the thread as the view shows it, printed through the
 * host or written to one .eml file the user chooses.
 */
import type { DbMessage } from "../../core/data/messages";
import { save } from "../../host/dialog";
import { writeTextFile } from "../../host/fs";
import { printHtml } from "../../host/print";
import { sanitizeHtml } from "../sanitize/sanitizeHtml";

const escapeHtml = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

function senderHtml(m: DbMessage): string {
  if (m.from_name) return `${escapeHtml(m.from_name)} &lt;${escapeHtml(m.from_address ?? "")}&gt;`;
  return m.from_address ? escapeHtml(m.from_address) : "Unknown";
}

/** The print document: every body sanitised, since the host lays it out as one page. */
export function threadPrintDocument(subject: string | null, messages: readonly DbMessage[]): string {
  const blocks = messages.map((m) => {
    const date = m.date ? new Date(m.date).toLocaleString() : "";
    const body = m.body_html ? sanitizeHtml(m.body_html) : escapeHtml(m.body_text ?? "");
    return (
      `<div style="margin-bottom:24px;padding-bottom:16px;border-bottom:1px solid #e5e5e5">` +
      `<div style="margin-bottom:8px;color:#666;font-size:12px"><strong>From:</strong> ${senderHtml(m)}<br/>` +
      `<strong>To:</strong> ${escapeHtml(m.to_addresses ?? "")}<br/><strong>Date:</strong> ${escapeHtml(date)}</div>` +
      `<div>${body}</div></div>`
    );
  });
  return (
    `<!doctype html><html><head><meta charset="utf-8"><title>${escapeHtml(subject || "Email")}</title>` +
    `<style>body{font-family:-apple-system,BlinkMacSystemFont,sans-serif;max-width:800px;margin:20px auto;color:#333;font-size:14px}` +
    `h1{font-size:18px;margin-bottom:8px}img{max-width:100%}</style></head>` +
    `<body><h1>${escapeHtml(subject || "(No subject)")}</h1>${blocks.join("")}</body></html>`
  );
}

export async function printThread(subject: string | null, messages: readonly DbMessage[]): Promise<void> {
  if (messages.length === 0) return;
  await printHtml(threadPrintDocument(subject, messages), subject || "Email");
}

/** The proposed file name: the subject with everything but ASCII letters, digits, "_" and "-" as "_". */
export const exportFileName = (subject: string | null) => `${(subject || "email").replace(/[^A-Za-z0-9_-]/g, "_")}.eml`;

/** The messages one after another, each a header block and its body, lines ending in CR LF. */
export function threadEml(messages: readonly DbMessage[]): string {
  return messages
    .map((m) => {
      const from = m.from_name ? `${m.from_name} <${m.from_address ?? ""}>` : (m.from_address ?? "");
      const lines = [`From: ${from}`, `To: ${m.to_addresses ?? ""}`];
      if (m.cc_addresses) lines.push(`Cc: ${m.cc_addresses}`);
      // A text-only message says so: read back as HTML its line breaks would be lost.
      const html = !!m.body_html || !m.body_text;
      lines.push(
        `Subject: ${m.subject ?? ""}`,
        `Date: ${new Date(m.date).toUTCString()}`,
        `Message-ID: <${m.id}>`,
        "MIME-Version: 1.0",
        `Content-Type: ${html ? "text/html" : "text/plain"}; charset=UTF-8`,
        "",
        m.body_html || m.body_text || "",
      );
      return lines.join("\r\n");
    })
    .join("\r\n\r\n");
}

export async function exportThread(subject: string | null, messages: readonly DbMessage[]): Promise<void> {
  if (messages.length === 0) return;
  const path = await save({ defaultPath: exportFileName(subject), filters: [{ name: "Email", extensions: ["eml"] }] });
  if (!path) return;
  await writeTextFile(path, threadEml(messages));
}
