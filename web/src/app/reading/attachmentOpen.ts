/**
 * What an attachment item of the reading pane does with the attachment's bytes: downloads them
 * from the account's provider, opens them through a private temporary copy, or saves them where
 * the user chooses. Nothing here keeps bytes; the item does, for its own life.
 */
import { cleanAttachmentName, temporaryCopyPath, writeTemporaryCopy } from "../../core/files/attachmentFolder";
import { decodeAttachmentData, fetchAttachmentBytes, NO_SERVER_ID, saveAttachmentAs } from "../../core/files/attachmentBytes";
import { debugLog } from "../../core/debugLog";
import { errorMessage } from "../../core/errors/classifyError";
import { exists, readFile } from "../../host/fs";
import { openPath } from "../../host/opener";
import { getEmailProvider } from "../../services/emailProviders";
import { ATTACHMENT_DRAG_TYPE, type AttachmentDragPayload } from "../compose/composeRecords";
import { attachmentExtension } from "./attachmentLook";
import type { ThreadAttachment } from "./threadMessages";

// The strip writes the drag payload; the composers own its definition.
export { ATTACHMENT_DRAG_TYPE, type AttachmentDragPayload };
// The bytes and the save moved below the views; their callers here keep their import.
export { decodeAttachmentData, NO_SERVER_ID, saveAttachmentAs };

export function attachmentDragPayload(accountId: string, messageId: string, attachment: ThreadAttachment): AttachmentDragPayload {
  return {
    accountId,
    messageId,
    attachmentDbId: attachment.id,
    providerAttachmentId: attachment.providerAttachmentId,
    filename: attachment.name,
    mimeType: attachment.mimeType,
    size: attachment.size,
  };
}

// Opening any of these hands the file to something that runs code: the desktop's launcher, a
// shell or interpreter, the JVM, a browser with scripts. A mail cannot be trusted to send them.
const RUNNABLE_EXTENSIONS = new Set([
  "desktop", "sh", "bash", "zsh", "ksh", "csh", "fish", "command", "run", "bin", "elf", "out",
  "appimage", "jar", "jnlp", "py", "pyw", "pl", "rb", "php", "lua", "tcl", "js", "mjs", "cjs",
  "exe", "msi", "bat", "cmd", "com", "ps1", "vbs", "deb", "rpm", "flatpakref",
  "html", "htm", "xhtml", "shtml", "mht", "mhtml", "svg", "svgz",
]);
const RUNNABLE_TYPES = [
  "desktop", "shellscript", "x-sh", "x-csh", "executable", "x-elf", "sharedlib", "x-pie",
  "appimage", "java-archive", "x-java", "python", "perl", "ruby", "php", "javascript", "ecmascript",
  "x-msdownload", "x-msdos-program", "x-ms-installer", "x-dosexec",
  "text/html", "xhtml", "svg",
];

/** Whether opening the file may run code on this system, whatever the mail says of its sender. */
export function isRunnableAttachment(mimeType: string | null | undefined, name: string): boolean {
  if (RUNNABLE_EXTENSIONS.has(attachmentExtension(name.trim()))) return true;
  const mime = (mimeType ?? "").toLowerCase();
  return mime !== "" && RUNNABLE_TYPES.some((t) => mime.includes(t));
}

export async function downloadAttachmentBytes(
  accountId: string,
  messageId: string,
  attachment: Pick<ThreadAttachment, "providerAttachmentId">,
): Promise<Uint8Array> {
  return fetchAttachmentBytes(await getEmailProvider(accountId), messageId, attachment.providerAttachmentId);
}

const encoder = new TextEncoder();

async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new Uint8Array(bytes)));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

/**
 * The folder of one attachment's copies. Named by the attachment itself, not its message's id
 * or its name: two mails' "invoice.pdf" of one size must never share a file.
 */
export async function attachmentCopyFolder(accountId: string, messageId: string, attachmentId: string): Promise<string> {
  const key = encoder.encode(JSON.stringify([accountId, messageId, attachmentId]));
  return (await sha256Hex(key)).slice(0, 32);
}

async function sameContent(relativePath: string, bytes: Uint8Array): Promise<boolean> {
  try {
    if (!(await exists(relativePath, { baseDir: "attachments" }))) return false;
    const current = await readFile(relativePath, { baseDir: "attachments" });
    return current.length === bytes.length && (await sha256Hex(current)) === (await sha256Hex(bytes));
  } catch {
    // Unreadable is not up to date: the copy is written again.
    return false;
  }
}

/** `name` with a suffix before its extension, for a copy beside one that cannot be replaced. */
function uniqueName(name: string): string {
  const clean = cleanAttachmentName(name);
  const dot = clean.lastIndexOf(".");
  const [stem, ext] = dot > 0 ? [clean.slice(0, dot), clean.slice(dot)] : [clean, ""];
  const suffix = `${Date.now().toString(36)}${Math.floor(Math.random() * 36 ** 4).toString(36)}`;
  return `${stem}-${suffix}${ext}`;
}

export interface AttachmentCopy {
  accountId: string;
  messageId: string;
  attachmentId: string;
  name: string;
  bytes: Uint8Array;
}

/**
 * Puts the bytes into the attachment's private copy and answers its path. A copy already there
 * with the same content is left as it is (a viewer may have it open); one that differs is
 * replaced, and when it cannot be, the bytes go to a new name beside it: opening the old copy
 * would show content the mail does not hold.
 */
export async function prepareAttachmentCopy(copy: AttachmentCopy): Promise<string> {
  const folder = await attachmentCopyFolder(copy.accountId, copy.messageId, copy.attachmentId);
  const file = cleanAttachmentName(copy.name);
  const relative = `${folder}/${file}`;
  if (await sameContent(relative, copy.bytes)) {
    const filePath = await temporaryCopyPath([folder], file);
    debugLog.push("attachment", "Temp copy up to date — skipping rewrite", { filePath });
    return filePath;
  }
  try {
    const filePath = await writeTemporaryCopy([folder], file, copy.bytes);
    debugLog.push("attachment", "Wrote to temp", { filePath });
    return filePath;
  } catch (error) {
    if (!(await exists(relative, { baseDir: "attachments" }).catch(() => false))) throw error;
    const filePath = await writeTemporaryCopy([folder], uniqueName(copy.name), copy.bytes);
    debugLog.push("attachment", "Rewrite blocked (viewer holds a lock) — wrote a new copy", {
      filePath,
      error: errorMessage(error),
    });
    return filePath;
  }
}

/** Opens the bytes with the system's default program, through the attachment's private copy. */
export async function openAttachmentCopy(copy: AttachmentCopy): Promise<string> {
  const filePath = await prepareAttachmentCopy(copy);
  await openPath(filePath);
  debugLog.push("attachment", "Opened via OS default app", { filePath });
  return filePath;
}
