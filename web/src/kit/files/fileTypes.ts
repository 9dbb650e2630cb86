/**
 * File helpers the mail views share: the size text, the type tests and the per-type icon. MIME
 * types are compared exactly as they come; file names in lower case. A missing type makes every
 * type test false.
 */

const KIB = 1024;
const MIB = 1024 * 1024;

/** "0 B" … "1023 B", "1.0 KB" … "1024.0 KB", "1.0 MB" …, always with the space. */
export function formatFileSize(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} KB`;
  return `${(bytes / MIB).toFixed(1)} MB`;
}

type Mime = string | null | undefined;

const nameEndsWith = (fileName: string | null | undefined, endings: readonly string[]) => {
  const lower = (fileName ?? "").toLowerCase();
  return endings.some((ending) => lower.endsWith(ending));
};

const mimeHasAny = (mime: Mime, parts: readonly string[]) => !!mime && parts.some((part) => mime.includes(part));

export const isImageMime = (mime: Mime): boolean => !!mime && mime.startsWith("image/");

export const isPdfFile = (mime: Mime, fileName?: string | null): boolean =>
  mime === "application/pdf" || nameEndsWith(fileName, [".pdf"]);

export const isTextMime = (mime: Mime): boolean =>
  !!mime && (mime.startsWith("text/") || mime === "application/json" || mime === "application/xml");

export const isPreviewableFile = (mime: Mime, fileName?: string | null): boolean =>
  isImageMime(mime) || isPdfFile(mime, fileName) || isTextMime(mime);

export const isWordDocument = (mime: Mime, fileName?: string | null): boolean =>
  mimeHasAny(mime, ["msword", "wordprocessingml", "opendocument.text"]) ||
  mime === "application/rtf" ||
  nameEndsWith(fileName, [".doc", ".docx", ".odt", ".rtf"]);

export const isSpreadsheetFile = (mime: Mime, fileName?: string | null): boolean =>
  mimeHasAny(mime, ["spreadsheet", "excel"]) || mime === "text/csv" || nameEndsWith(fileName, [".xls", ".xlsx", ".ods", ".csv"]);

/** Looks at the type only: a ".zip" name with an empty type is no archive. */
export const isArchiveMime = (mime: Mime): boolean =>
  mimeHasAny(mime, ["zip", "compressed", "archive", "tar"]) || mime === "application/gzip" || mime === "application/x-gzip";

/** One emoji for the type; the first rule that matches wins. */
export function fileTypeIcon(mime: Mime): string {
  if (!mime) return "📎";
  if (mime.startsWith("image/")) return "🖼";
  if (mime.startsWith("video/")) return "🎬";
  if (mime.startsWith("audio/")) return "🎵";
  if (mime === "application/pdf") return "📄";
  if (mimeHasAny(mime, ["spreadsheet", "excel"])) return "📊";
  if (mimeHasAny(mime, ["zip", "compressed", "archive"])) return "📦";
  return "📎";
}

/** What one message may carry in attachments, all together: 24 MiB, equal allowed. */
export const ATTACHMENT_TOTAL_LIMIT_BYTES = 24 * MIB;

/**
 * The files of one choice that fit beside what is attached: taken in order until the first that
 * would take the total over the limit; it and every later file are refused.
 */
export function splitByAttachmentBudget<F extends { size: number }>(
  files: readonly F[],
  attachedBytes: number,
): { accepted: F[]; refused: F[] } {
  let total = attachedBytes;
  for (let i = 0; i < files.length; i += 1) {
    const file = files[i]!;
    if (total + file.size > ATTACHMENT_TOTAL_LIMIT_BYTES) return { accepted: files.slice(0, i), refused: files.slice(i) };
    total += file.size;
  }
  return { accepted: [...files], refused: [] };
}
