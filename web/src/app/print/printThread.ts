/**
 * A whole conversation as one paper-friendly document, printed through the host. The main
 * window loads this module the first time the print shortcut is used.
 *
 * The document's fixed words are Swedish whatever the interface language; only dates follow the
 * locale. Every body goes through the mail sanitiser, and the host lays the document out with
 * scripts off and nothing but `data:` addresses loaded, so nothing remote is asked for.
 */
import { getAttachmentsForMessages, type DbAttachment } from "../../core/data/attachments";
import { getMessagesForThread, type DbMessage } from "../../core/data/messages";
import { printHtml } from "../../host/print";
import { sanitizeHtml } from "../../kit/sanitize/sanitizeHtml";
import { getEmailProvider } from "../../services/emailProviders";
import { replaceCidReferences, stripFirstContactSafetyTip, stripQuotedContent } from "../reading/mailBody";
import { bareContentId } from "../reading/useInlineImages";

const IMAGE_WORKERS = 4;
const SAFE_IMAGE_TYPE = /^image\/[a-z0-9.+-]{1,64}$/;

export const PRINT_CSS = `@page{margin:16mm 15mm}
*{box-sizing:border-box}
html,body{margin:0;padding:0;background:#fff}
body{font-family:"Segoe UI",system-ui,-apple-system,sans-serif;font-size:12.5px;line-height:1.55;color:#111;-webkit-print-color-adjust:exact;print-color-adjust:exact}
.doc-head{border-bottom:2px solid #111;padding-bottom:10px;margin-bottom:4px}
.doc-head h1{font-size:18px;margin:0 0 4px;line-height:1.3}
.doc-meta{font-size:11px;color:#666}
.msg{border-top:1px solid #ddd;padding-top:12px;margin-top:14px}
.msg:first-of-type{border-top:0}
.msg-head{break-inside:avoid;page-break-inside:avoid;margin-bottom:8px}
.msg-head .from{font-weight:700}
.msg-head .addr{color:#666;font-weight:400}
.msg-head .date{float:right;color:#666;font-size:11.5px}
.msg-head .row{font-size:11px;color:#666}
.msg-atts{font-size:11px;color:#444;margin:6px 0 8px;padding:5px 8px;background:#f4f4f4;border-radius:4px}
.msg-body{overflow-wrap:break-word}
.msg-body img{max-width:100%!important;height:auto!important}
.msg-body table{max-width:100%!important}
.msg-body blockquote{border-left:2px solid #ccc;margin:8px 0;padding-left:10px;color:#444}
.msg-body pre{white-space:pre-wrap}
.msg-body a{color:#111}`;

/** "&", "<", ">" and the double quote as entities; the single quote stays. */
export const escapeText = (text: string): string =>
  text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} kB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** The same mail stored twice (in two folders, say) prints once, where its first copy stands. */
function withoutDuplicates(messages: readonly DbMessage[]): DbMessage[] {
  const seen = new Set<string>();
  return messages.filter((m) => {
    const key = (m.message_id_header || m.id).replace(/[<>]/g, "");
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

/** Content id → data URL, per message id. A failed image is left out and prints as the pixel. */
async function fetchInlineImages(
  accountId: string,
  messages: readonly DbMessage[],
  attachments: ReadonlyMap<string, DbAttachment[]>,
): Promise<Map<string, Map<string, string>>> {
  const images = new Map<string, Map<string, string>>();
  const work: DbAttachment[] = [];
  for (const m of messages) {
    if (!m.body_html || !/\bcid:/i.test(m.body_html)) continue;
    for (const a of attachments.get(m.id) ?? []) if (a.is_inline === 1 && a.content_id && a.gmail_attachment_id) work.push(a);
  }
  if (work.length === 0) return images;
  let provider: Awaited<ReturnType<typeof getEmailProvider>>;
  try {
    provider = await getEmailProvider(accountId);
  } catch {
    return images;
  }
  let next = 0;
  const worker = async () => {
    while (next < work.length) {
      const a = work[next++]!;
      try {
        const { data } = await provider.fetchAttachment(a.message_id, a.gmail_attachment_id!);
        // The type goes into the address as it stands, so only a plain image type may.
        const type = a.mime_type && SAFE_IMAGE_TYPE.test(a.mime_type) ? a.mime_type : "image/png";
        const base64 = data.replace(/-/g, "+").replace(/_/g, "/").replace(/[^A-Za-z0-9+/=]/g, "");
        let forMessage = images.get(a.message_id);
        if (!forMessage) images.set(a.message_id, (forMessage = new Map()));
        forMessage.set(bareContentId(a.content_id!), `data:${type};base64,${base64}`);
      } catch {
        // Only this image is lost: its reference prints as the transparent pixel.
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(IMAGE_WORKERS, work.length) }, worker));
  return images;
}

function bodyOf(m: DbMessage, images: ReadonlyMap<string, string>): string {
  if (m.body_html) {
    const html = sanitizeHtml(stripQuotedContent(stripFirstContactSafetyTip(m.body_html)).stripped);
    return replaceCidReferences(html, images);
  }
  if (m.body_text) return `<p>${escapeText(m.body_text).replace(/\r\n|\r|\n/g, "<br/>")}</p>`;
  return `<p style="color:#777">${escapeText(m.snippet ?? "")}</p>`;
}

function attachmentLine(list: readonly DbAttachment[]): string {
  const named = list.filter((a) => a.is_inline !== 1 && a.filename);
  if (named.length === 0) return "";
  const items = named.map((a) => escapeText(a.filename!) + (a.size ? ` (${formatSize(a.size)})` : ""));
  return `<div class="msg-atts">${items.join(" · ")}</div>`;
}

function messageBlock(m: DbMessage, list: readonly DbAttachment[], images: ReadonlyMap<string, string>, dateFormat: Intl.DateTimeFormat): string {
  const date = m.date ? dateFormat.format(new Date(m.date)) : "";
  const from = m.from_name || m.from_address || "";
  const addr = m.from_address ? ` <span class="addr">&lt;${escapeText(m.from_address)}&gt;</span>` : "";
  const row = (label: string, value: string | null) => {
    const plain = (value ?? "").replace(/"/g, "");
    return plain ? `<div class="row">${label}${escapeText(plain)}</div>` : "";
  };
  return (
    `<article class="msg"><header class="msg-head"><div><span class="date">${escapeText(date)}</span>` +
    `<span class="from">${escapeText(from)}</span>${addr}</div>${row("till: ", m.to_addresses)}${row("kopia: ", m.cc_addresses)}</header>` +
    `${attachmentLine(list)}<div class="msg-body">${bodyOf(m, images)}</div></article>`
  );
}

async function printDocument(accountId: string, threadId: string, locale: string, now: Date): Promise<{ html: string; subject: string } | null> {
  const messages = withoutDuplicates(await getMessagesForThread(accountId, threadId));
  if (messages.length === 0) return null;
  const attachments = await getAttachmentsForMessages(
    accountId,
    messages.map((m) => m.id),
  );
  const images = await fetchInlineImages(accountId, messages, attachments);
  const subject = messages.find((m) => m.subject)?.subject ?? "(utan ämne)";
  const printedAt = new Intl.DateTimeFormat(locale, { day: "numeric", month: "long", year: "numeric", hour: "2-digit", minute: "2-digit" }).format(now);
  const meta = `${messages.length} ${messages.length === 1 ? "meddelande" : "meddelanden"} · utskrivet ${printedAt} · Dariv`;
  const dateFormat = new Intl.DateTimeFormat(locale, { day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit" });
  const blocks = messages.map((m) => messageBlock(m, attachments.get(m.id) ?? [], images.get(m.id) ?? new Map(), dateFormat));
  const html =
    `<!doctype html><html><head><meta charset="utf-8">` +
    `<meta http-equiv="Content-Security-Policy" content="script-src 'none'">` +
    `<title>${escapeText(subject)}</title><style>${PRINT_CSS}</style></head><body>` +
    `<div class="doc-head"><h1>${escapeText(subject)}</h1><div class="doc-meta">${escapeText(meta)}</div></div>\n` +
    `${blocks.join("\n")}\n</body></html>`;
  return { html, subject };
}

/** The print document of the thread, or null when it has no messages. */
export async function buildThreadPrintHtml(accountId: string, threadId: string, locale = "sv", now: Date = new Date()): Promise<string | null> {
  return (await printDocument(accountId, threadId, locale, now))?.html ?? null;
}

/**
 * Opens the system's print dialog on the thread; false when the thread has no messages. Rejects
 * when a database read or the host's printing fails.
 */
export async function printThread(accountId: string, threadId: string, locale = "sv"): Promise<boolean> {
  const doc = await printDocument(accountId, threadId, locale, new Date());
  if (doc === null) return false;
  await printHtml(doc.html, doc.subject);
  return true;
}
