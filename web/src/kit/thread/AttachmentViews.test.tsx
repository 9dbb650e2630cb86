import { cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DbAttachment } from "../../core/data/attachments";
import { clearEmailProvidersForTests, setEmailProviderForTests } from "../../services/emailProviders";
import { scriptedProvider, type ScriptedProvider } from "../../testing/actionTestKit";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { AttachmentList, AttachmentStrip } from "./AttachmentViews";
import { referencedContentIds } from "./attachmentSelection";
import { drawPdfPages } from "../files/pdfPreview";

// The PDF library draws in a worker, which jsdom has not: the preview's drawing stands in here and
// runs for real in the thread view's Chromium test.
vi.mock("../files/pdfPreview", () => ({ drawPdfPages: vi.fn(async () => 1) }));

useSqliteHost();
captureConsole();
configure({ asyncUtilTimeout: 5_000 });

const A = "acc";
const M = "m1";

const row = (id: string, over: Partial<DbAttachment> = {}): DbAttachment => ({
  id,
  message_id: M,
  account_id: A,
  filename: `${id}.bin`,
  mime_type: "application/octet-stream",
  size: 10,
  gmail_attachment_id: `srv-${id}`,
  content_id: null,
  is_inline: 0,
  local_path: null,
  cached_at: null,
  cache_size: null,
  imap_part_id: null,
  ...over,
});

const base64url = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");

let provider: ScriptedProvider;
const blobs: Blob[] = [];
beforeEach(() => {
  blobs.length = 0;
  // Random bytes that use "-" and "_" in their URL-safe text, so the decoding is exercised.
  provider = scriptedProvider({ fetchAttachment: async () => ({ data: base64url(new Uint8Array([0xfb, 0xff, 0xbe, 1, 2, 3])), size: 6 }) as never });
  setEmailProviderForTests(A, provider);
  URL.createObjectURL = vi.fn((blob: Blob) => {
    blobs.push(blob);
    return `blob:test/${blobs.length}`;
  });
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => {
  cleanup();
  clearEmailProvidersForTests();
});

const chips = () => Array.from(document.querySelectorAll("[data-attachment-list] button")).map((b) => b.textContent);
const pdfRows = () => Array.from(document.querySelectorAll("[data-pdf-row]")).map((b) => b.textContent);

describe("which attachments are listed", () => {
  it.each([
    ["two a.pdf of one size show once", [row("x", { filename: "a.pdf", size: 10 }), row("y", { filename: "a.pdf", size: 10 })], 1, "1 attachment"],
    ["two a.pdf of two sizes both show", [row("x", { filename: "a.pdf", size: 10 }), row("y", { filename: "a.pdf", size: 2048 })], 2, "2 attachments"],
  ])("%s", (_, rows, count, heading) => {
    render(
      <>
        <AttachmentStrip accountId={A} messageId={M} attachments={rows} referencedCids={new Set()} />
        <AttachmentList accountId={A} messageId={M} attachments={rows} referencedCids={new Set()} />
      </>,
    );
    expect(pdfRows()).toHaveLength(count);
    expect(chips()).toHaveLength(count);
    expect(screen.getByText(heading)).toBeTruthy();
  });

  it("leaves out parts the body shows by cid: and nameless inline parts, and lists a PDF sent as octet-stream among the PDFs", () => {
    const html = '<p>Logo</p><img src="cid:logo@x"><div style="background:url(cid:bg@x)"></div>';
    const rows = [
      row("logo", { filename: "logo.png", mime_type: "image/png", content_id: "logo@x", is_inline: 1 }),
      row("bg", { filename: "bg.png", mime_type: "image/png", content_id: "bg@x", is_inline: 1 }),
      row("nameless", { filename: null, mime_type: "image/gif", is_inline: 1 }),
      row("invoice", { filename: "faktura.PDF", mime_type: "application/octet-stream" }),
    ];
    const cids = referencedContentIds(html);
    expect([...cids]).toEqual(["logo@x", "bg@x"]);
    render(
      <>
        <AttachmentStrip accountId={A} messageId={M} attachments={rows} referencedCids={cids} />
        <AttachmentList accountId={A} messageId={M} attachments={rows} referencedCids={cids} />
      </>,
    );
    expect(document.querySelectorAll("[data-thumbnail]")).toHaveLength(0);
    expect(pdfRows()).toEqual(["faktura.PDF10 B"]);
    expect(chips()).toEqual(["📎faktura.PDF10 B"]);
  });
});

describe("the preview", () => {
  it("draws a PDF sent as octet-stream as a PDF from the bytes it fetched once", async () => {
    render(<AttachmentList accountId={A} messageId={M} attachments={[row("invoice", { filename: "faktura.pdf" })]} referencedCids={new Set()} />);
    fireEvent.click(screen.getByText("faktura.pdf"));
    await waitFor(() => expect(drawPdfPages).toHaveBeenCalledTimes(1));
    expect(document.querySelector("[data-pdf-preview]")!.getAttribute("aria-label")).toBe("faktura.pdf");
    expect([...vi.mocked(drawPdfPages).mock.calls[0]![0]]).toEqual([0xfb, 0xff, 0xbe, 1, 2, 3]);
    expect(provider.calls.filter((c) => c.method === "fetchAttachment").map((c) => c.args)).toEqual([[M, "srv-invoice"]]);
  });

  it.each([
    ["a ZIP offers no preview", row("z", { filename: "arkiv.zip", mime_type: "application/zip" }), "Preview not available for this file type", 0],
    ["a type-less file names its type unknown", row("u", { filename: "data", mime_type: null }), "Unknown type", 0],
    ["a text file is read as UTF-8", row("t", { filename: "notes.txt", mime_type: "text/plain" }), "Loading...", 1],
  ])("%s", async (_, attachment, text, fetches) => {
    render(<AttachmentList accountId={A} messageId={M} attachments={[attachment]} referencedCids={new Set()} />);
    fireEvent.click(screen.getByText(attachment.filename!));
    await screen.findByText(text);
    expect(provider.calls.filter((c) => c.method === "fetchAttachment")).toHaveLength(fetches);
  });

  it("logs and shows a failed preview load without a second attempt", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const failing = scriptedProvider({ fetchAttachment: async () => Promise.reject(new Error("gone")) });
    setEmailProviderForTests(A, failing);
    render(<AttachmentList accountId={A} messageId={M} attachments={[row("p", { filename: "bild.png", mime_type: "image/png" })]} referencedCids={new Set()} />);
    fireEvent.click(screen.getByText("bild.png"));
    await screen.findByText("Failed to load preview");
    expect(errors.mock.calls.map((c) => c[0])).toEqual(["Failed to load preview:"]);
    await new Promise((r) => setTimeout(r, 200));
    expect(failing.calls.filter((c) => c.method === "fetchAttachment")).toHaveLength(1);
  });
});
