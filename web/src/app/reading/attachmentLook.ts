/** How an attachment looks in the strip: its icon, the tint behind the icon and its size. */
import { byteSizeLabel } from "../../core/files/byteSize";
import { File, FileArchive, FileCode, FileHeadphone, FileImage, FilePlay, FileSpreadsheet, FileText, type LucideIcon } from "lucide-react";

interface IconRow {
  icon: LucideIcon;
  type(mime: string): boolean;
  extensions: readonly string[];
}

// Order matters: "image/svg+xml" must be an image, not code, and a CSV sent as "text/csv" a
// spreadsheet, not a text document.
const ICON_ROWS: readonly IconRow[] = [
  { icon: FileImage, type: (m) => m.startsWith("image/"), extensions: ["png", "jpg", "jpeg", "gif", "webp", "svg", "heic"] },
  { icon: FilePlay, type: (m) => m.startsWith("video/"), extensions: ["mp4", "mov", "avi", "mkv", "webm"] },
  { icon: FileHeadphone, type: (m) => m.startsWith("audio/"), extensions: ["mp3", "wav", "flac", "m4a", "ogg"] },
  {
    icon: FileSpreadsheet,
    type: (m) => m.includes("spreadsheet") || m.includes("csv"),
    extensions: ["xlsx", "xls", "csv", "ods", "numbers"],
  },
  {
    icon: FileArchive,
    type: (m) => m.includes("zip") || m.includes("rar") || m.includes("7z"),
    extensions: ["zip", "rar", "7z", "tar", "gz"],
  },
  {
    icon: FileCode,
    type: (m) => m.includes("json") || m.includes("xml") || m.includes("javascript"),
    extensions: ["js", "ts", "tsx", "jsx", "py", "rs", "go", "c", "cpp", "java", "rb", "sh"],
  },
  {
    icon: FileText,
    type: (m) => m.includes("pdf") || m.includes("text") || m.includes("word"),
    extensions: ["pdf", "doc", "docx", "txt", "md", "rtf"],
  },
];

/** The lower-cased part after the name's last dot; "" without one. */
export function attachmentExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function attachmentIconFor(mimeType: string | null | undefined, name: string): LucideIcon {
  const mime = (mimeType ?? "").toLowerCase();
  const ext = attachmentExtension(name);
  const row = ICON_ROWS.find((r) => r.type(mime) || (ext !== "" && r.extensions.includes(ext)));
  return row ? row.icon : File;
}

/** The background behind the icon. */
export function attachmentTint(mimeType: string | null | undefined): string {
  const mime = (mimeType ?? "").toLowerCase();
  if (mime.includes("pdf")) return "rgba(180, 82, 42, 0.14)";
  if (mime.includes("image/")) return "rgba(63, 107, 69, 0.14)";
  if (mime.includes("spreadsheet") || mime.includes("csv")) return "rgba(42, 100, 68, 0.14)";
  if (mime.includes("zip") || mime.includes("rar")) return "rgba(138, 109, 27, 0.14)";
  return "var(--v2-bg-subtle)";
}

export function attachmentSizeLabel(bytes: number | null | undefined): string {
  if (!bytes || !Number.isFinite(bytes) || bytes <= 0) return "—";
  return byteSizeLabel(bytes, "KB");
}
