import { File, FileArchive, FileCode, FileHeadphone, FileImage, FilePlay, FileSpreadsheet, FileText } from "lucide-react";
import { describe, expect, it } from "vitest";
import { attachmentIconFor, attachmentSizeLabel, attachmentTint } from "./attachmentLook";

describe("attachment icons", () => {
  it.each([
    ["image/png", "x", FileImage],
    ["application/octet-stream", "Skärmbild.HEIC", FileImage],
    // An SVG is an image first, though its type says xml.
    ["image/svg+xml", "logo.svg", FileImage],
    ["video/mp4", "", FilePlay],
    [null, "klipp.MKV", FilePlay],
    ["audio/mpeg", "", FileHeadphone],
    ["text/csv", "data.csv", FileSpreadsheet],
    ["application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "budget", FileSpreadsheet],
    ["application/x-7z-compressed", "", FileArchive],
    [null, "backup.tar.gz", FileArchive],
    ["application/json", "", FileCode],
    ["application/octet-stream", "deploy.sh", FileCode],
    ["application/pdf", "", FileText],
    ["text/plain", "", FileText],
    [null, "brev.docx", FileText],
    ["application/octet-stream", "okänd", File],
    [null, "", File],
    // A dot at the end leaves no extension to match.
    [null, "pdf.", File],
  ] as const)("%s %j → %o", (mime, name, icon) => {
    expect(attachmentIconFor(mime, name)).toBe(icon);
  });
});

describe("attachment tints", () => {
  it.each([
    ["application/PDF", "rgba(180, 82, 42, 0.14)"],
    ["image/jpeg", "rgba(63, 107, 69, 0.14)"],
    ["text/csv", "rgba(42, 100, 68, 0.14)"],
    ["application/x-rar-compressed", "rgba(138, 109, 27, 0.14)"],
    ["application/zip", "rgba(138, 109, 27, 0.14)"],
    ["application/x-7z-compressed", "var(--v2-bg-subtle)"],
    [null, "var(--v2-bg-subtle)"],
  ])("%s → %s", (mime, tint) => {
    expect(attachmentTint(mime)).toBe(tint);
  });
});

describe("attachment size labels", () => {
  it.each([
    [0, "—"],
    [undefined, "—"],
    [Number.NaN, "—"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "2 KB"],
    [1024 * 1024 - 1, "1024 KB"],
    [1024 * 1024, "1.0 MB"],
    [1572864, "1.5 MB"],
    [5 * 1024 ** 3, "5120.0 MB"],
  ])("%s → %s", (bytes, label) => {
    expect(attachmentSizeLabel(bytes)).toBe(label);
  });
});
