/**
 * The file helpers the composers share: reading a file as base64, the quick reply's size text,
 * the total size limit, and turning a stored attachment dragged onto a composer into a file.
 */
import { readFileAsBase64 } from "../../kit/files/readFile";
import { FALLBACK_ATTACHMENT_NAME } from "../../core/files/attachmentFolder";
import { loadCachedAttachment } from "../../core/files/attachmentCache";
import { byteSizeLabel } from "../../core/files/byteSize";
import { selectFirstBy } from "../../core/db/database";
import { downloadAttachmentBytes } from "../reading/attachmentOpen";
import { downloadTaskAttachment } from "../tasks/taskAttachments";
import {
  attachmentMimeType,
  newAttachmentId,
  type AttachmentDragPayload,
  type ComposeAttachment,
} from "./composeRecords";

/** The total size of a reply's or a quick reply's attachments; the compose window uses it too. */
export const MAX_COMPOSER_ATTACHMENT_BYTES = 25 * 1024 * 1024;

/** The failure of a task attachment the service did not hand over. */
export const TASK_DOWNLOAD_FAILED = "Kunde inte hämta uppgiftsbilagan";

/** "1023 B", "1 KB" … "1024 KB", "1.0 MB". */
export function formatAttachmentSize(bytes: number): string {
  return byteSizeLabel(bytes, "KB");
}


/** A file added to a composer; `prefix` names the composer's kind of id. */
export async function composeAttachmentFromFile(file: File, prefix?: string): Promise<ComposeAttachment> {
  return {
    id: newAttachmentId(prefix),
    filename: file.name,
    mimeType: attachmentMimeType(file.type),
    size: file.size,
    contentBase64: await readFileAsBase64(file),
  };
}

interface CacheRow {
  local_path: string | null;
  cached_at: number | null;
}

async function cachedBytes(attachmentDbId: string): Promise<Uint8Array | null> {
  try {
    const row = await selectFirstBy<CacheRow>("SELECT local_path, cached_at FROM attachments WHERE id = $1", [attachmentDbId]);
    if (!row?.local_path || row.cached_at === null || row.cached_at === undefined) return null;
    const bytes = await loadCachedAttachment(row.local_path);
    return bytes && bytes.length > 0 ? bytes : null;
  } catch {
    // A cache that cannot be read is only a missed shortcut: the server still has the file.
    return null;
  }
}

/** The bytes of a dragged stored attachment: the task service's, the local cache's or the server's. */
export async function fetchDraggedAttachmentBytes(payload: AttachmentDragPayload): Promise<Uint8Array> {
  if (payload.source === "task") {
    const bytes = await downloadTaskAttachment(payload.attachmentDbId);
    if (!bytes) throw new Error(TASK_DOWNLOAD_FAILED);
    return bytes;
  }
  const cached = await cachedBytes(payload.attachmentDbId);
  if (cached) return cached;
  return downloadAttachmentBytes(payload.accountId, payload.messageId, payload);
}

export async function draggedAttachmentToFile(payload: AttachmentDragPayload): Promise<File> {
  const bytes = await fetchDraggedAttachmentBytes(payload);
  return new File([new Uint8Array(bytes)], payload.filename || FALLBACK_ATTACHMENT_NAME, {
    type: attachmentMimeType(payload.mimeType),
  });
}

const isText = (value: unknown): value is string => typeof value === "string";

/**
 * The payload of an attachment drag. Any window may set that drag type, so the text is checked
 * before anything is fetched on its word.
 */
export function parseAttachmentDragPayload(text: string): AttachmentDragPayload {
  const value: unknown = JSON.parse(text);
  const p = value as Partial<Record<keyof AttachmentDragPayload, unknown>> | null;
  if (
    typeof p !== "object" ||
    p === null ||
    !isText(p.accountId) ||
    !isText(p.messageId) ||
    !isText(p.attachmentDbId) ||
    !(p.providerAttachmentId === null || p.providerAttachmentId === undefined || isText(p.providerAttachmentId))
  ) {
    throw new Error("Invalid attachment drag payload");
  }
  return {
    accountId: p.accountId,
    messageId: p.messageId,
    attachmentDbId: p.attachmentDbId,
    providerAttachmentId: p.providerAttachmentId ?? null,
    filename: isText(p.filename) ? p.filename : "",
    mimeType: isText(p.mimeType) ? p.mimeType : null,
    size: typeof p.size === "number" ? p.size : 0,
    ...(isText(p.source) ? { source: p.source } : {}),
  };
}

export { readFileAsBase64 };
