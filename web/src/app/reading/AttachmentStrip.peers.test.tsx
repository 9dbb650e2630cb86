/**
 * The attachment strip, and the reply window's forwarded originals, the whole way: an IMAP account
 * on Dovecot through `dariv-hostd`, copies in the host's private folder. The dialog and the opener
 * answer as a user and a desktop would.
 */
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { batchExecute } from "../../core/db/batchExecute";
import { toastHub } from "../../core/toastHub";
import { clearAllProviders, getEmailProvider } from "../../services/emailProviders";
import { useDbPeer } from "../../testing/dbPeers";
import { userAndHostd, type UserAndHost } from "../../testing/userAndHost";
import { mailWithAttachments } from "../../testing/attachmentMail";
import { imapPeersUnavailable, startDovecotPeer, type DovecotPeer } from "../../testing/dovecotPeer";
import { ReplyForwardModal, type ReplyContext } from "../compose/ReplyForwardComposer";
import { AttachmentStrip, ARMED_MS } from "./AttachmentStrip";
import type { ThreadAttachment } from "./threadMessages";

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

const unavailable = imapPeersUnavailable();
const ACC = "acc-attach";

const PDF = Buffer.from("%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
// Same length as PDF, other bytes: another mail's "avtal.pdf".
const OTHER_PDF = Buffer.from(PDF.toString().replace("1 0 obj", "2 0 obj"));
const JPEG = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 74, 70, 73, 70, 0, 1, 0xff, 0xd9]);
const ZIP = Buffer.from([0x50, 0x4b, 0x05, 0x06, ...new Array<number>(18).fill(0)]);
const DESKTOP = Buffer.from("[Desktop Entry]\nType=Application\nExec=sh -c 'echo owned'\n");

const CONTRACT = mailWithAttachments("Avtal", [
  { name: "avtal.pdf", type: "application/pdf", bytes: PDF },
  { name: "foto.jpg", type: "image/jpeg", bytes: JPEG },
  { name: "arkiv.zip", type: "application/zip", bytes: ZIP },
  { name: "a/b:c.pdf", type: "application/pdf", bytes: PDF },
  { name: "start.desktop", type: "application/x-desktop", bytes: DESKTOP },
]);
const OTHER = mailWithAttachments("Annat", [{ name: "avtal.pdf", type: "application/pdf", bytes: OTHER_PDF }]);

const CONTRACT_ID = `imap-${ACC}-Avtal-1`;
const OTHER_ID = `imap-${ACC}-Avtal-2`;

describe.skipIf(!!unavailable)("attachments of an IMAP mail", () => {
  let dovecot: DovecotPeer | undefined;
  let runtime = "";
  let bridge: UserAndHost;
  beforeAll(async () => {
    runtime = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "dariv-run-")));
    dovecot = await startDovecotPeer([], {
      folders: [{ name: "Avtal", messages: [{ text: CONTRACT }, { text: OTHER }] }],
    });
  });
  afterAll(async () => {
    await dovecot?.stop();
    fs.rmSync(runtime, { recursive: true, force: true });
  });

  const peer = useDbPeer(userAndHostd(() => runtime, (b) => (bridge = b)));

  beforeEach(async () => {
    clearAllProviders();
    toastHub.clear();
    fs.rmSync(path.join(runtime, "dariv-attachments"), { recursive: true, force: true });
    const d = dovecot!;
    await batchExecute([
      {
        sql: `INSERT INTO accounts (id, email, display_name, provider, imap_host, imap_port, imap_security, imap_username, imap_password, accept_invalid_certs)
              VALUES ($1, 'dariv@example.test', 'Dariv', 'imap', $2, $3, 'none', $4, $5, 1)`,
        params: [ACC, d.host, d.plain, d.user, d.password],
      },
    ]);
  });
  afterEach(cleanup);

  async function attachmentsOf(messageId: string): Promise<ThreadAttachment[]> {
    const parsed = await (await getEmailProvider(ACC)).fetchMessage(messageId);
    return parsed.attachments.map((a, i) => ({
      id: `${messageId}-att-${i}`,
      name: a.filename,
      size: a.size,
      providerAttachmentId: a.gmailAttachmentId,
      mimeType: a.mimeType,
      contentId: a.contentId,
      isInline: a.isInline,
    }));
  }

  const fetches = () => peer().bridge.calls.filter((c) => c.name === "imap_fetch_attachment").length;
  const privateWrites = () => peer().bridge.calls.filter((c) => c.name === "plugin:fs|write_private_file").length;
  const opened = () => bridge.user.calls.filter((c) => c.name === "plugin:opener|open_path").map((c) => (c.args as { path: string }).path);
  const item = (name: string) => screen.getByTitle(new RegExp(`^Open ${name.replace(/[.*?]/g, "\\$&")} · `));
  const items = () => Array.from(document.querySelectorAll<HTMLElement>(".v2-attachment"));

  async function openAndWait(element: HTMLElement, count: number) {
    fireEvent.click(element);
    await waitFor(() => expect(opened()).toHaveLength(count), { timeout: 30_000 });
    await waitFor(() => expect(element.getAttribute("data-status")).toBe("opened"));
  }

  it("lists the attachments and opens each from a private copy, downloading and writing once", async () => {
    const attachments = await attachmentsOf(CONTRACT_ID);
    render(<AttachmentStrip accountId={ACC} messageId={CONTRACT_ID} attachments={attachments} />);
    expect(screen.getByText("5 attachments")).toBeTruthy();
    expect(items().map((e) => e.querySelector(".v2-attachment-size")!.textContent)).toEqual(
      [PDF, JPEG, ZIP, PDF, DESKTOP].map((b) => `${b.length} B`),
    );

    const pdf = item("avtal.pdf");
    await openAndWait(pdf, 1);
    expect(pdf.querySelector(".v2-attachment-name")!.textContent).toBe("Opened ✓");
    const file = opened()[0]!;
    expect(path.dirname(path.dirname(file))).toBe(path.join(runtime, "dariv-attachments"));
    expect(path.basename(path.dirname(file))).toMatch(/^[0-9a-f]{32}$/);
    expect(path.basename(file)).toBe("avtal.pdf");
    expect(fs.readFileSync(file).equals(PDF)).toBe(true);
    expect(fs.statSync(file).mode & 0o777).toBe(0o600);

    await openAndWait(pdf, 2);
    expect(opened()[1]).toBe(file);
    expect(fetches()).toBe(1);
    expect(privateWrites()).toBe(1);

    for (const [name, bytes] of [
      ["foto.jpg", JPEG],
      ["arkiv.zip", ZIP],
    ] as const) {
      await openAndWait(item(name), opened().length + 1);
      const copy = opened().at(-1)!;
      expect(path.basename(copy)).toBe(name);
      expect(fs.readFileSync(copy).equals(bytes)).toBe(true);
    }

    await openAndWait(item("a/b:c.pdf"), opened().length + 1);
    expect(path.basename(opened().at(-1)!)).toBe("a_b_c.pdf");
    expect(toastHub.snapshot()).toEqual([]);
  });

  it("keeps two mails' attachments of one name and size apart", async () => {
    const [first] = await attachmentsOf(CONTRACT_ID);
    const [second] = await attachmentsOf(OTHER_ID);
    render(
      <>
        <AttachmentStrip accountId={ACC} messageId={CONTRACT_ID} attachments={[first!]} />
        <AttachmentStrip accountId={ACC} messageId={OTHER_ID} attachments={[second!]} />
      </>,
    );
    const [a, b] = items();
    await openAndWait(a!, 1);
    await openAndWait(b!, 2);
    const [pathA, pathB] = opened();
    expect(pathA).not.toBe(pathB);
    expect(fs.readFileSync(pathA!).equals(PDF)).toBe(true);
    expect(fs.readFileSync(pathB!).equals(OTHER_PDF)).toBe(true);
  });

  it("replaces a copy changed on disk, and writes a new one beside a copy that cannot be replaced", async () => {
    const [pdfAttachment] = await attachmentsOf(CONTRACT_ID);
    render(<AttachmentStrip accountId={ACC} messageId={CONTRACT_ID} attachments={[pdfAttachment!]} />);
    const pdf = items()[0]!;
    await openAndWait(pdf, 1);
    const file = opened()[0]!;

    // A viewer saved its annotations into the copy: same length, other bytes.
    fs.writeFileSync(file, OTHER_PDF);
    await openAndWait(pdf, 2);
    expect(opened()[1]).toBe(file);
    expect(fs.readFileSync(file).equals(PDF)).toBe(true);

    fs.writeFileSync(file, OTHER_PDF);
    bridge.blocked.add(`${path.basename(path.dirname(file))}/avtal.pdf`);
    await openAndWait(pdf, 3);
    const fresh = opened()[2]!;
    expect(path.dirname(fresh)).toBe(path.dirname(file));
    expect(path.basename(fresh)).toMatch(/^avtal-[0-9a-z]+\.pdf$/);
    expect(fs.readFileSync(fresh).equals(PDF)).toBe(true);
    expect(fs.statSync(fresh).mode & 0o777).toBe(0o600);
    expect(toastHub.snapshot()).toEqual([]);
  });

  it("asks twice in a flagged thread, and for a desktop entry in any thread", async () => {
    const attachments = await attachmentsOf(CONTRACT_ID);
    const pdfAttachment = attachments[0]!;
    const desktop = attachments.find((a) => a.name === "start.desktop")!;
    render(
      <>
        <AttachmentStrip accountId={ACC} messageId={CONTRACT_ID} attachments={[pdfAttachment]} threatFlagged />
        <AttachmentStrip accountId={ACC} messageId={CONTRACT_ID} attachments={[desktop]} />
      </>,
    );
    const [flagged, runnable] = items();
    expect(flagged!.title).toBe("The mail is threat-flagged, opening requires a double click");
    expect(runnable!.title).toBe(`Open start.desktop · ${DESKTOP.length} B`);

    for (const element of [flagged!, runnable!]) {
      fireEvent.click(element);
      expect(element.querySelector(".v2-attachment-name")!.textContent).toBe("Open anyway?");
      expect(element.title).toBe("The attachment may be dangerous. Click again to open anyway.");
      expect(element.style.outline).toContain("1.5px");
      expect(fetches()).toBe(0);
    }
    await openAndWait(flagged!, 1);
    await openAndWait(runnable!, 2);
    const entry = opened()[1]!;
    expect(path.basename(entry)).toBe("start.desktop");
    expect(fs.statSync(entry).mode & 0o111).toBe(0);

    // The first confirmation has lapsed: a click only arms the item again.
    await act(() => new Promise((resolve) => setTimeout(resolve, ARMED_MS + 200)));
    fireEvent.click(flagged!);
    expect(flagged!.querySelector(".v2-attachment-name")!.textContent).toBe("Open anyway?");
    await act(() => new Promise((resolve) => setTimeout(resolve, 300)));
    expect(opened()).toHaveLength(2);
  });

  it("saves where the user chooses, downloads nothing when the dialog is cancelled, then opens without downloading again", async () => {
    const [pdfAttachment] = await attachmentsOf(CONTRACT_ID);
    render(<AttachmentStrip accountId={ACC} messageId={CONTRACT_ID} attachments={[pdfAttachment!]} />);
    const pdf = items()[0]!;
    const button = screen.getByRole("button", { name: "Download" });

    bridge.user.handle("plugin:dialog|save", () => null);
    fireEvent.click(button);
    await waitFor(() => expect(pdf.getAttribute("data-status")).toBe("idle"));
    expect(bridge.user.calls.map((c) => c.args)).toEqual([
      { defaultPath: "avtal.pdf", filters: [{ name: "All files", extensions: ["*"] }] },
    ]);
    expect(fetches()).toBe(0);
    expect(opened()).toEqual([]);

    const chosen = path.join(peer().dataDir, "sparad.pdf");
    bridge.user.handle("plugin:dialog|save", () => chosen);
    fireEvent.click(button);
    await waitFor(() => expect(pdf.getAttribute("data-status")).toBe("saved"), { timeout: 30_000 });
    expect(fs.readFileSync(chosen).equals(PDF)).toBe(true);
    expect(toastHub.snapshot().map((t) => [t.kind, t.title, t.body])).toEqual([["success", "Attachment saved", "avtal.pdf"]]);
    expect(pdf.querySelector(".v2-attachment-name")!.textContent).toBe("Saved ✓");

    await openAndWait(pdf, 1);
    expect(fetches()).toBe(1);
  });

  it("reports a failed download and one without a server id, and tries again after a failure", async () => {
    const [pdfAttachment] = await attachmentsOf(CONTRACT_ID);
    const broken = { ...pdfAttachment!, id: "broken", name: "borta.pdf", providerAttachmentId: "9.9" };
    const idless = { ...pdfAttachment!, id: "idless", name: "utan.pdf", providerAttachmentId: null };
    render(<AttachmentStrip accountId={ACC} messageId={CONTRACT_ID} attachments={[broken, idless]} />);
    const [bad, none] = items();

    fireEvent.click(bad!);
    await waitFor(() => expect(bad!.getAttribute("data-status")).toBe("error"), { timeout: 30_000 });
    expect(bad!.querySelector(".v2-attachment-name")!.textContent).toBe("Error");
    const [failure] = toastHub.snapshot();
    expect([failure?.kind, failure?.title]).toEqual(["error", "Could not open attachment"]);
    expect(failure?.body).not.toBe("");
    await waitFor(() => expect(bad!.getAttribute("data-status")).toBe("idle"), { timeout: 15_000 });
    fireEvent.click(bad!);
    await waitFor(() => expect(toastHub.snapshot()).toHaveLength(2), { timeout: 30_000 });
    expect(fetches()).toBe(2);

    toastHub.clear();
    fireEvent.click(none!);
    fireEvent.click(within(none!).getByRole("button", { name: "Download" }));
    expect(toastHub.snapshot().map((t) => [t.kind, t.title, t.body])).toEqual([
      ["error", "The attachment has no server ID", "utan.pdf cannot be opened."],
      ["error", "The attachment has no server ID", "utan.pdf cannot be downloaded."],
    ]);
    expect(bridge.user.calls).toEqual([]);
    expect(opened()).toEqual([]);
  });

  it("opens the originals a forward carries from the reply window, downloading each once and again after a failure", async () => {
    const [pdfAttachment, jpeg] = await attachmentsOf(CONTRACT_ID);
    const original: ReplyContext = {
      threadId: "t-avtal",
      conversationId: "t-avtal",
      messageId: CONTRACT_ID,
      subject: "Avtal",
      fromName: "Åsa Öberg",
      fromEmail: "asa@example.se",
      toRecipients: [{ name: null, email: "dariv@example.test" }],
      ccRecipients: [],
      replyToRecipients: [],
      messageCount: 1,
      messageIdHeader: "<avtal@example.se>",
      references: [],
      dateLabel: "1 dec.",
      fullDateLabel: "2025-12-01 10:00:00",
      bodyHtml: "<p>Se bilagorna.</p>",
      bodyText: null,
      attachments: [
        pdfAttachment!,
        jpeg!,
        { ...pdfAttachment!, id: "broken", name: "borta.pdf", providerAttachmentId: "9.9" },
        { ...pdfAttachment!, id: "idless", name: "utan.pdf", providerAttachmentId: null },
      ].map(({ id, name, mimeType, size, providerAttachmentId }) => ({ id, name, mimeType: mimeType ?? "", size, providerAttachmentId })),
      inlineAttachments: [],
    };
    const noop = () => undefined;
    render(<ReplyForwardModal defaultMode="forward" original={original} accountId={ACC} selfEmail="dariv@example.test" onClose={noop} onSend={noop} />);
    const chip = (name: string) => screen.getByTitle(new RegExp(`^${name.replace(/[.]/g, "\\.")} \\(`));
    const openChip = async (name: string, count: number) => {
      fireEvent.click(chip(name));
      await waitFor(() => expect(opened()).toHaveLength(count), { timeout: 30_000 });
    };

    await openChip("avtal.pdf", 1);
    expect(path.basename(opened()[0]!)).toBe("avtal.pdf");
    expect(fs.readFileSync(opened()[0]!).equals(PDF)).toBe(true);
    await openChip("avtal.pdf", 2);
    expect(opened()[1]).toBe(opened()[0]);
    await openChip("foto.jpg", 3);
    expect(fs.readFileSync(opened()[2]!).equals(JPEG)).toBe(true);
    expect(fetches()).toBe(2);

    // A failed download is forgotten: the next click asks the server again.
    fireEvent.click(chip("borta.pdf"));
    await waitFor(() => expect(toastHub.snapshot()).toHaveLength(1), { timeout: 30_000 });
    expect(toastHub.snapshot().map((t) => [t.kind, t.title])).toEqual([["error", "Could not open attachment"]]);
    fireEvent.click(chip("borta.pdf"));
    await waitFor(() => expect(toastHub.snapshot()).toHaveLength(2), { timeout: 30_000 });
    expect(fetches()).toBe(4);

    // Without a server id there is nothing to fetch, so the chip offers no opening.
    expect(chip("utan.pdf").getAttribute("role")).toBeNull();
    expect(opened()).toHaveLength(3);
  });
});
