import { describe, expect, it } from "vitest";
import { attachmentCopyFolder, decodeAttachmentData, isRunnableAttachment } from "./attachmentOpen";

describe("attachments that run code when opened", () => {
  it.each([
    [null, "installera.desktop", true],
    ["application/octet-stream", "fix.SH", true],
    ["application/x-shellscript", "readme", true],
    [null, "Verktyg-x86_64.AppImage", true],
    ["application/vnd.appimage", "verktyg", true],
    ["application/java-archive", "app", true],
    [null, "app.jar", true],
    ["application/x-executable", "setup", true],
    ["application/x-pie-executable", "setup", true],
    ["text/x-python", "job", true],
    ["text/html", "faktura", true],
    [null, "faktura.htm", true],
    ["image/svg+xml", "logo", true],
    [null, "logo.svg", true],
    // The name decides even when the sender calls it something harmless.
    ["application/pdf", "faktura.pdf.desktop", true],
    ["application/pdf", "faktura.pdf", false],
    ["image/png", "bild.png", false],
    ["text/plain", "anteckningar.txt", false],
    ["application/zip", "arkiv.zip", false],
    [null, "desktop", false],
    [null, "", false],
  ] as const)("%s %j → %s", (mime, name, runnable) => {
    expect(isRunnableAttachment(mime, name)).toBe(runnable);
  });
});

describe("attachment data from a provider", () => {
  const bytes = Uint8Array.from([0xfb, 0xff, 0xbf, 0x00, 0x3e]);
  it.each([
    ["standard", "+/+/AD4="],
    ["URL-safe", "-_-_AD4="],
    ["without padding", "-_-_AD4"],
    ["with line breaks", "+/+/\r\nAD4="],
  ])("decodes %s base64", (_, text) => {
    expect([...decodeAttachmentData(text)]).toEqual([...bytes]);
  });
});

describe("the folder of an attachment's copies", () => {
  it("differs for every account, message and attachment, and stays the same for one", async () => {
    const folders = await Promise.all([
      attachmentCopyFolder("a", "m", "1"),
      attachmentCopyFolder("a", "m", "1"),
      attachmentCopyFolder("b", "m", "1"),
      attachmentCopyFolder("a", "n", "1"),
      attachmentCopyFolder("a", "m", "2"),
      // No separator games: ("a", "m\n1") is not ("a\nm", "1").
      attachmentCopyFolder("a\nm", "1", ""),
    ]);
    expect(folders[0]).toMatch(/^[0-9a-f]{32}$/);
    expect(folders[1]).toBe(folders[0]);
    expect(new Set(folders).size).toBe(5);
  });
});
