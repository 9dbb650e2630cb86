/**
 * An attachment's bytes as the providers hand them out, and saving them where the user chooses.
 * Shared by the reading panes of both window generations and the files view.
 */
import { debugLog } from "../debugLog";
import { save } from "../../host/dialog";
import { writeFile } from "../../host/fs";
import { cleanAttachmentName } from "./attachmentFolder";

/** The provider's base64 text, URL-safe or standard, with or without padding or line breaks. */
export function decodeAttachmentData(data: string): Uint8Array {
  const bare = data.replace(/-/g, "+").replace(/_/g, "/").replace(/[\s=]+/g, "");
  const raw = atob(bare + "=".repeat((4 - (bare.length % 4)) % 4));
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i += 1) out[i] = raw.charCodeAt(i);
  return out;
}

/** The failure of an attachment the provider gave no handle for. */
export const NO_SERVER_ID = "Attachment saknar server-id";

/** What of a provider fetching an attachment needs. */
export interface AttachmentSource {
  fetchAttachment(messageId: string, attachmentId: string): Promise<{ data: string }>;
}

export async function fetchAttachmentBytes(
  source: AttachmentSource,
  messageId: string,
  providerAttachmentId: string | null | undefined,
): Promise<Uint8Array> {
  if (!providerAttachmentId) throw new Error(NO_SERVER_ID);
  const { data } = await source.fetchAttachment(messageId, providerAttachmentId);
  return decodeAttachmentData(data);
}

/**
 * Asks where to save `name`, then gets the bytes and writes them there. Null when the user
 * cancelled: then nothing was downloaded. The proposed name is cleaned: it comes from the mail.
 */
export async function saveAttachmentAs(
  name: string,
  allFilesLabel: string,
  bytes: () => Promise<Uint8Array>,
): Promise<{ filePath: string; size: number } | null> {
  const filePath = await save({ defaultPath: cleanAttachmentName(name), filters: [{ name: allFilesLabel, extensions: ["*"] }] });
  if (!filePath) return null;
  const data = await bytes();
  await writeFile(filePath, data);
  debugLog.push("attachment", "Saved to disk", { filePath, size: data.length });
  return { filePath, size: data.length };
}
