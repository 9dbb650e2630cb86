/**
 * Which IMAP folder of an account plays the archive, trash, junk, sent or drafts role. Servers
 * name these folders in many ways and not all of them mark them, so the answer comes from the
 * folder list the IMAP sync stored in `labels`: a marked folder first, then a folder whose name
 * says so, then a guess at where the server keeps its folders. Only the database is read; the
 * server is never asked.
 */
import { getDb } from "../db/database";

/** The system label id each special use is stored under. */
export const specialUseLabelIds: Readonly<Record<string, string>> = {
  "\\Trash": "TRASH",
  "\\Junk": "SPAM",
  "\\Sent": "SENT",
  "\\Drafts": "DRAFT",
  "\\Archive": "archive",
};

/** Lower-case folder names, English and Swedish, that count for each special use. */
export const specialFolderNames: Readonly<Record<string, readonly string[]>> = {
  "\\Archive": ["archive", "archives", "arkiv", "arkiverat"],
  "\\Trash": ["trash", "deleted items", "deleted", "papperskorg", "papperskorgen", "bin"],
  "\\Junk": ["junk", "junk e-mail", "spam", "skräppost", "skrappost"],
  "\\Sent": ["sent", "sent items", "sent messages", "skickat"],
  "\\Drafts": ["drafts", "utkast"],
};

interface FolderRow {
  imap_folder_path: string | null;
  name: string;
}

const answerOf = (row: FolderRow | undefined): string | null => (row ? (row.imap_folder_path ?? row.name) : null);

/**
 * The folder the account has marked for the special use, else the folder stored under the special
 * use's system label id; null when there is neither.
 */
export async function findSpecialFolderLabel(accountId: string, specialUse: string): Promise<string | null> {
  const db = await getDb();
  const marked = await db.select<FolderRow>(
    "SELECT imap_folder_path, name FROM labels WHERE account_id = $1 AND imap_special_use = $2 LIMIT 1",
    [accountId, specialUse],
  );
  if (marked[0]) return answerOf(marked[0]);
  const labelId = specialUseLabelIds[specialUse];
  if (labelId === undefined) return null;
  const byId = await db.select<FolderRow>(
    "SELECT imap_folder_path, name FROM labels WHERE account_id = $1 AND id = $2 AND imap_folder_path IS NOT NULL LIMIT 1",
    [accountId, labelId],
  );
  return answerOf(byId[0]);
}

/** The last level of a folder path, whichever of "." and "/" separates the levels, trimmed and in lower case. */
export function folderLeafName(path: string): string {
  const dotted = path.replace(/\//g, ".");
  return dotted.slice(dotted.lastIndexOf(".") + 1).trim().toLowerCase();
}

/**
 * Where a folder that is not there yet most likely belongs: under INBOX when the account keeps
 * (at least) as many folders under INBOX as beside it, else at the top level.
 */
export function guessInboxChildFolder(paths: readonly string[], fallbackName: string): string {
  for (const separator of [".", "/"]) {
    const prefix = `INBOX${separator}`;
    let under = 0;
    let beside = 0;
    for (const path of paths) {
      if (path.startsWith(prefix)) under += 1;
      else if (path !== "INBOX") beside += 1;
    }
    if (under > 0 && under >= beside) return prefix + fallbackName;
  }
  return fallbackName;
}

const BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// One "&…-" section of a modified UTF-7 name; null when it is not well-formed.
function decodeShiftedSection(body: string): string | null {
  if (body === "") return "&";
  const bytes: number[] = [];
  let bits = 0;
  let value = 0;
  for (const c of body) {
    const digit = BASE64.indexOf(c);
    if (digit < 0) return null;
    value = ((value << 6) | digit) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push((value >> bits) & 0xff);
    }
  }
  if (bytes.length % 2 !== 0) return null;
  let text = "";
  for (let i = 0; i < bytes.length; i += 2) text += String.fromCharCode(((bytes[i] ?? 0) << 8) | (bytes[i + 1] ?? 0));
  return text;
}

// The sync stores a folder under the name the server sent, so a Swedish "Skräppost" arrives as
// "Skr&AOQ-ppost" (modified UTF-7) and would never meet the names above. Sections that are not
// well-formed are left as they stand, so a path that was stored readable passes through unchanged.
function decodeFolderName(path: string): string {
  return path.replace(/&([^-]*)-/g, (section, body: string) => decodeShiftedSection(body) ?? section);
}

// The leaf names a path answers to: as stored and, when that differs, as the server's encoding reads.
function leafNamesOf(path: string): string[] {
  const stored = folderLeafName(path);
  const readable = folderLeafName(decodeFolderName(path));
  return readable === stored ? [stored] : [stored, readable];
}

const wordsOf = (leaf: string) => leaf.split(/[\s._-]+/).filter((w) => w !== "");

function containsRun(words: readonly string[], run: readonly string[]): boolean {
  for (let start = 0; start + run.length <= words.length; start += 1) {
    if (run.every((w, i) => words[start + i] === w)) return true;
  }
  return false;
}

/**
 * The path of the account's folder for the special use ("\Trash", "\Sent", …). Never empty-handed:
 * without a marked or well-named folder the answer is the fallback name, under INBOX when that is
 * where the account keeps its folders, even though the server may not have such a folder yet.
 */
export async function resolveSpecialFolder(accountId: string, specialUse: string, fallbackName: string): Promise<string> {
  const found = await findSpecialFolderLabel(accountId, specialUse);
  if (found) return found;

  const db = await getDb();
  const rows = await db.select<{ imap_folder_path: string }>(
    "SELECT imap_folder_path FROM labels WHERE account_id = $1 AND imap_folder_path IS NOT NULL",
    [accountId],
  );
  const paths = rows.map((r) => r.imap_folder_path);
  const names = specialFolderNames[specialUse] ?? [fallbackName.toLowerCase()];

  const exact = paths.find((p) => leafNamesOf(p).some((leaf) => names.includes(leaf)));
  if (exact !== undefined) return exact;

  const nameRuns = names.map((n) => n.split(" ").filter((w) => w !== ""));
  let best: string | undefined;
  for (const path of paths) {
    const matches = leafNamesOf(path).some((leaf) => {
      const words = wordsOf(leaf);
      return nameRuns.some((run) => run.length > 0 && containsRun(words, run));
    });
    if (matches && (best === undefined || path.length < best.length)) best = path;
  }
  if (best !== undefined) return best;

  return guessInboxChildFolder(paths, fallbackName);
}
