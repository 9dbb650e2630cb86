import { describe, expect, it } from "vitest";
import {
  ATTACHMENT_TOTAL_LIMIT_BYTES,
  fileTypeIcon,
  formatFileSize,
  isArchiveMime,
  isImageMime,
  isPdfFile,
  isPreviewableFile,
  isSpreadsheetFile,
  isTextMime,
  isWordDocument,
  splitByAttachmentBudget,
} from "./fileTypes";

const MIB = 1024 * 1024;

describe("formatFileSize", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048576, "1.0 MB"],
    [24 * MIB, "24.0 MB"],
  ])("%i bytes", (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });
});

describe("type tests", () => {
  it.each([
    ["isPdfFile", () => isPdfFile("application/octet-stream", "Report.PDF"), true],
    ["isPdfFile by type", () => isPdfFile("application/pdf", "x"), true],
    ["isArchiveMime ignores the name", () => isArchiveMime(""), false],
    ["isArchiveMime gzip", () => isArchiveMime("application/gzip"), true],
    ["isArchiveMime tar", () => isArchiveMime("application/x-tar"), true],
    ["isImageMime", () => isImageMime("image/png"), true],
    ["isImageMime missing", () => isImageMime(null), false],
    ["isTextMime json", () => isTextMime("application/json"), true],
    ["isPreviewableFile text", () => isPreviewableFile("text/plain", "a.txt"), true],
    ["isPreviewableFile zip", () => isPreviewableFile("application/zip", "a.zip"), false],
    ["isWordDocument by name", () => isWordDocument(undefined, "Brev.DOCX"), true],
    ["isWordDocument rtf", () => isWordDocument("application/rtf", ""), true],
    ["isSpreadsheetFile csv type", () => isSpreadsheetFile("text/csv", ""), true],
    ["isSpreadsheetFile by name", () => isSpreadsheetFile("", "budget.ods"), true],
  ])("%s", (_, test, expected) => {
    expect(test()).toBe(expected);
  });

  it.each([
    [undefined, "📎"],
    ["application/octet-stream", "📎"],
    ["image/jpeg", "🖼"],
    ["video/mp4", "🎬"],
    ["audio/ogg", "🎵"],
    ["application/pdf", "📄"],
    ["application/vnd.ms-excel", "📊"],
    ["application/x-7z-compressed", "📦"],
  ])("icon of %s", (mime, icon) => {
    expect(fileTypeIcon(mime)).toBe(icon);
  });
});

describe("the 24 MiB budget", () => {
  const file = (name: string, size: number) => ({ name, size });
  it.each([
    ["three 10 MiB files: two fit", [file("a", 10 * MIB), file("b", 10 * MIB), file("c", 10 * MIB)], 0, ["a", "b"]],
    ["exactly the limit fits", [file("a", ATTACHMENT_TOTAL_LIMIT_BYTES)], 0, ["a"]],
    ["one byte over is refused", [file("a", ATTACHMENT_TOTAL_LIMIT_BYTES + 1)], 0, []],
    ["one byte over with one attached", [file("a", ATTACHMENT_TOTAL_LIMIT_BYTES)], 1, []],
    ["stops at the first that does not fit", [file("big", 20 * MIB), file("small", 1)], 5 * MIB, []],
  ])("%s", (_, files, attached, accepted) => {
    const split = splitByAttachmentBudget(files, attached);
    expect(split.accepted.map((f) => f.name)).toEqual(accepted);
    expect(split.refused.length).toBe(files.length - accepted.length);
  });
});
