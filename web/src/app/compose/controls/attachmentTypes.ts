/** How an attachment's type is drawn on its chip, and the chip's size text. */
import { byteSizeLabel } from "../../../core/files/byteSize";
import { File, FileSpreadsheet, FileText, Image, type LucideIcon } from "lucide-react";

export interface AttachmentTypeStyle {
  background: string;
  foreground: string;
  Icon: LucideIcon;
}

// The colours of a file of no known kind follow the theme; the kinds have fixed tints.
const OTHER: AttachmentTypeStyle = {
  background: "var(--v2-bg-hover, #EFEBE0)",
  foreground: "var(--v2-text-muted, #56564E)",
  Icon: File,
};

/** The chip colours and icon of a file, by the extension of `name` and by `mime` (either may be missing). */
export function attachmentTypeStyle(name: string, mime: string | null | undefined): AttachmentTypeStyle {
  const dot = name.lastIndexOf(".");
  const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
  const type = (mime ?? "").toLowerCase();
  if (ext === "pdf" || type === "application/pdf") {
    return { background: "#F4E3D4", foreground: "#7A4A2E", Icon: File };
  }
  if (["xlsx", "xls", "csv"].includes(ext) || type.includes("spreadsheet") || type.includes("excel")) {
    return { background: "#E4ECDB", foreground: "#3F5A3A", Icon: FileSpreadsheet };
  }
  if (["png", "jpg", "jpeg", "gif", "webp"].includes(ext) || type.startsWith("image/")) {
    return { background: "#DBE4EF", foreground: "#3D5A7A", Icon: Image };
  }
  if (ext === "docx" || ext === "doc" || type.includes("wordprocessingml") || type === "application/msword") {
    return { background: "#EDDCE6", foreground: "#6E3E55", Icon: FileText };
  }
  return OTHER;
}

/** "1023 B", "1 kB" … "1024 kB", "1.0 MB". */
export function formatChipSize(bytes: number): string {
  return byteSizeLabel(bytes, "kB");
}
