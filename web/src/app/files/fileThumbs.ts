/**
 * Thumbnails of images and PDF first pages for the Files view's grid. Each is made once per
 * attachment and kept in memory and in `file_thumbs`, so the grid gets richer over time and keeps
 * it across restarts. Only a caller that may download (the preview) ever causes network traffic.
 */
import { getDb } from "../../core/db/database";
import { createSlots } from "../../core/jobs/slots";
import { loadCachedAttachment } from "../../core/files/attachmentCache";
import { fetchFileBytes } from "./fileBytes";
import type { FileRecord } from "./fileRecords";
import { renderPdfFirstPage } from "./pdfPages";

export const THUMB_WIDTH = 360;
export const IMAGE_JPEG_QUALITY = 0.72;
export const MAX_THUMB_JOBS = 3;

/** Attachment id to a data URL, or to null for a known absence. */
const memory = new Map<string, string | null>();
const inFlight = new Map<string, Promise<string | null>>();
const listeners = new Set<(attachmentId: string, dataUrl: string) => void>();

/** Calls `listener` with each thumbnail made from now on; answers its removal. */
export function subscribeThumbnails(listener: (attachmentId: string, dataUrl: string) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
// At most three jobs run at once; waiting ones start first in, first out.
let slots = createSlots(MAX_THUMB_JOBS);

export function canHaveThumbnail(record: FileRecord): boolean {
  return record.category === "image" || record.mimeType === "application/pdf";
}

async function imageThumbnail(bytes: Uint8Array, mimeType: string | null): Promise<string> {
  const bitmap = await createImageBitmap(new Blob([bytes.slice()], { type: mimeType || "image/*" }));
  try {
    const scale = Math.min(1, THUMB_WIDTH / bitmap.width);
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.round(bitmap.width * scale));
    canvas.height = Math.max(1, Math.round(bitmap.height * scale));
    const context = canvas.getContext("2d");
    if (!context) throw new Error("canvas unavailable");
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    return canvas.toDataURL("image/jpeg", IMAGE_JPEG_QUALITY);
  } finally {
    bitmap.close();
  }
}

async function sourceBytes(record: FileRecord, allowFetch: boolean): Promise<Uint8Array | null> {
  if (record.localPath) {
    const cached = await loadCachedAttachment(record.localPath).catch(() => null);
    if (cached && cached.length > 0) return cached;
  }
  if (!allowFetch) return null;
  return fetchFileBytes(record).catch(() => null);
}

async function makeThumbnail(record: FileRecord, allowFetch: boolean): Promise<string | null> {
  const id = record.attachmentId;
  const db = await getDb();
  const stored = await db
    .select<{ data_url: string }>("SELECT data_url FROM file_thumbs WHERE attachment_id = $1", [id])
    .catch(() => []);
  if (stored[0]?.data_url) {
    memory.set(id, stored[0].data_url);
    return stored[0].data_url;
  }
  const bytes = await sourceBytes(record, allowFetch);
  if (!bytes || bytes.length === 0) {
    memory.set(id, null);
    return null;
  }
  let dataUrl: string;
  try {
    dataUrl = record.category === "image" ? await imageThumbnail(bytes, record.mimeType) : await renderPdfFirstPage(bytes, THUMB_WIDTH);
  } catch (error) {
    console.warn("[files] no thumbnail for", record.filename, error);
    memory.set(id, null);
    return null;
  }
  memory.set(id, dataUrl);
  // A tile that found none earlier shows it now, without asking again.
  for (const listener of listeners) listener(id, dataUrl);
  await db
    .execute(
      `INSERT INTO file_thumbs (attachment_id, data_url, created_at) VALUES ($1, $2, unixepoch())
       ON CONFLICT(attachment_id) DO UPDATE SET data_url = excluded.data_url`,
      [id, dataUrl],
    )
    .catch((error: unknown) => console.warn("[files] thumbnail not stored:", error));
  return dataUrl;
}

/**
 * The file's thumbnail as a data URL, or null. Without `allowFetch` only what is stored or cached
 * locally is used; a known absence is retried only by a caller that may download.
 */
export function getFileThumbnail(record: FileRecord, allowFetch: boolean): Promise<string | null> {
  if (!canHaveThumbnail(record)) return Promise.resolve(null);
  const id = record.attachmentId;
  if (memory.has(id)) {
    const known = memory.get(id)!;
    if (known !== null || !allowFetch) return Promise.resolve(known);
  }
  const key = allowFetch ? `${id}:f` : id;
  let job = inFlight.get(key);
  if (!job) {
    job = slots.run(() => makeThumbnail(record, allowFetch)).finally(() => inFlight.delete(key));
    inFlight.set(key, job);
  }
  return job;
}

/** The thumbnail already known in memory, for a first paint without waiting. */
export function knownThumbnail(attachmentId: string): string | null | undefined {
  return memory.get(attachmentId);
}

export function resetThumbnailsForTests(): void {
  memory.clear();
  inFlight.clear();
  slots = createSlots(MAX_THUMB_JOBS);
}
