/**
 * Temporary copies of attachments, written so that the system's default program can open them.
 *
 * They go to the host's private attachment folder (the user's runtime folder, else the program's
 * cache folder), never to the shared temporary folder: there the names are predictable, another
 * user could read a copy or plant a link at the name a copy is about to take. The host writes each
 * copy readable by this user alone and replaces, never follows, a link at its name.
 */
import { writePrivateFile } from "../../host/fs";
import { join, resolveDirectory } from "../../host/path";

/** The name an attachment gets when nothing of its own name is left. */
export const FALLBACK_ATTACHMENT_NAME = "bilaga";

const MAX_NAME_BYTES = 255;
// Not path separators on Linux all of them, but names with them cannot be opened on the other
// systems a copy may be shared with, and the opener's programs stumble over some.
const REPLACED = /[/\\:*?"<>|]/g;
// C0 and C1 controls and DEL: a name with them can hide its real extension in a file manager.
// eslint-disable-next-line no-control-regex
const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g;

const encoder = new TextEncoder();

function byteLength(text: string): number {
  return encoder.encode(text).length;
}

/** `text` cut to at most `max` UTF-8 bytes, never inside a character. */
function cutToBytes(text: string, max: number): string {
  if (byteLength(text) <= max) return text;
  let out = "";
  let used = 0;
  for (const ch of text) {
    const size = byteLength(ch);
    if (used + size > max) break;
    out += ch;
    used += size;
  }
  return out;
}

/**
 * One plain file name from an attachment's name: separators and the characters other systems
 * refuse become "_", control characters go, "." and ".." (and nothing at all) become "bilaga",
 * and a name longer than 255 bytes is cut, keeping its extension when it has a short one.
 */
export function cleanAttachmentName(name: string): string {
  let clean = name.replace(CONTROLS, "").replace(REPLACED, "_").trim();
  if (clean === "" || clean === "." || clean === "..") return FALLBACK_ATTACHMENT_NAME;
  if (byteLength(clean) > MAX_NAME_BYTES) {
    const dot = clean.lastIndexOf(".");
    const ext = dot > 0 && clean.length - dot <= 12 ? clean.slice(dot) : "";
    clean = cutToBytes(clean.slice(0, clean.length - ext.length), MAX_NAME_BYTES - byteLength(ext)) + ext;
  }
  return clean;
}

/** FNV-1a, 64 bits, as 16 hexadecimal digits: stable across runs and windows, no async crypto. */
function fnv1a64(text: string): string {
  let hash = 0xcbf29ce484222325n;
  for (const byte of encoder.encode(text)) {
    hash ^= BigInt(byte);
    hash = (hash * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return hash.toString(16).padStart(16, "0");
}

/**
 * The folder of one message's copies. A readable start of the message id, and a digest of the
 * account and the whole id: provider ids often share long beginnings (Graph's do for a whole
 * mailbox), so a cut id alone would put two messages' "invoice.pdf" into one file.
 */
export function messageCopyFolder(accountId: string | null, messageId: string): string {
  const readable = messageId.replace(/[^A-Za-z0-9_-]/g, "_").slice(0, 24);
  return `${readable}-${fnv1a64(`${accountId ?? ""}\n${messageId}`)}`;
}

function relativePath(folders: readonly string[], fileName: string): string {
  return [...folders.map(cleanAttachmentName), cleanAttachmentName(fileName)].join("/");
}

/** Where a copy would be written: for checking an earlier copy (its size) before writing again. */
export async function temporaryCopyPath(folders: readonly string[], fileName: string): Promise<string> {
  return join(await resolveDirectory("attachments"), relativePath(folders, fileName));
}

/**
 * Writes a temporary copy of `bytes` as `fileName` in `folders` (each cleaned like a name) inside
 * the private attachment folder; resolves its absolute path, ready for the opener.
 */
export function writeTemporaryCopy(folders: readonly string[], fileName: string, bytes: Uint8Array): Promise<string> {
  return writePrivateFile(relativePath(folders, fileName), bytes);
}

/** A copy of one message's attachment, in that message's own folder below `area` when given. */
export function writeMessageAttachmentCopy(copy: {
  accountId: string | null;
  messageId: string;
  name: string;
  bytes: Uint8Array;
  area?: string;
}): Promise<string> {
  const folder = messageCopyFolder(copy.accountId, copy.messageId);
  return writeTemporaryCopy(copy.area ? [copy.area, folder] : [folder], copy.name, copy.bytes);
}
