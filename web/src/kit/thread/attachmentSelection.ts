/** Which of a message's attachment rows the thread view lists, and how it reaches their bytes. */
import type { DbAttachment } from "../../core/data/attachments";
import { fetchAttachmentBytes } from "../../core/files/attachmentBytes";
import { getEmailProvider } from "../../services/emailProviders";
import { isImageMime, isPdfFile } from "../files/fileTypes";

const CID_REFERENCE = /\bcid:([^"'\s)>]+)/gi;

/** Every content id the HTML body refers to; such parts are drawn inside the body. */
export function referencedContentIds(html: string | null | undefined): Set<string> {
  const ids = new Set<string>();
  for (const match of (html ?? "").matchAll(CID_REFERENCE)) ids.add(match[1]!);
  return ids;
}

/** Rows shown in the body itself, and nameless inline parts, are no attachments to the reader. */
export function listedAttachments(rows: readonly DbAttachment[], referencedCids: ReadonlySet<string>): DbAttachment[] {
  return rows.filter((row) => {
    if (row.content_id && referencedCids.has(row.content_id)) return false;
    return !(row.is_inline && !row.filename);
  });
}

/** The first row of every name and size: a server that lists one part twice shows it once. */
export function dedupeAttachments(rows: readonly DbAttachment[]): DbAttachment[] {
  const seen = new Set<string>();
  return rows.filter((row) => {
    const key = `${row.filename ?? ""}:${row.size ?? ""}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

export const isStripImage = (row: DbAttachment) => isImageMime(row.mime_type);
export const isStripPdf = (row: DbAttachment) => !isStripImage(row) && isPdfFile(row.mime_type, row.filename);

export const attachmentCountText = (count: number) => `${count} attachment${count === 1 ? "" : "s"}`;

export async function attachmentBytes(accountId: string, messageId: string, row: DbAttachment): Promise<Uint8Array> {
  return fetchAttachmentBytes(await getEmailProvider(accountId), messageId, row.gmail_attachment_id);
}

/** A blob of the bytes; a copy, because a Blob takes its own snapshot only of plain buffers. */
export const blobOf = (bytes: Uint8Array, type: string) => new Blob([bytes.slice().buffer], { type });
