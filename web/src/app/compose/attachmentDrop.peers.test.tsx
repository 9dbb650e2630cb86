/**
 * A stored mail attachment dropped on a composer the whole way: an IMAP account on Dovecot through
 * `dariv-hostd`. The attachment cache stands in for the one that arrives with the background
 * services.
 */
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import { batchExecute } from "../../core/db/batchExecute";
import { toastHub } from "../../core/toastHub";
import { clearAllProviders, getEmailProvider } from "../../services/emailProviders";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { imapPeersUnavailable, peerAccountStatement, startDovecotPeer, useDovecotPeer } from "../../testing/dovecotPeer";
import { ATTACHMENT_DRAG_TYPE, type AttachmentDragPayload } from "./composeRecords";
import { useAttachmentDrop } from "./useAttachmentDrop";

const cache = vi.hoisted(() => new Map<string, Uint8Array>());
vi.mock("../../core/files/attachmentCache", () => ({
  loadCachedAttachment: (localPath: string) => Promise.resolve(cache.get(localPath) ?? null),
}));

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

const unavailable = imapPeersUnavailable();
const ACC = "acc-drop";
const MSG = `imap-${ACC}-Avtal-1`;
const PDF = Buffer.from("%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
// What the cache holds for the attachment differs from the server's copy, so the test sees which one came.
const CACHED = Buffer.from("%PDF-1.4\n% cached copy\n%%EOF\n");

const MAIL = [
  "From: Åsa Öberg <asa@example.se>",
  "To: dariv@example.test",
  "Subject: Avtal",
  "Message-ID: <avtal@example.se>",
  "Date: Mon, 1 Dec 2025 10:00:00 +0000",
  "MIME-Version: 1.0",
  'Content-Type: multipart/mixed; boundary="mix"',
  "",
  "--mix",
  "Content-Type: text/plain; charset=utf-8",
  "",
  "Se bilagan.",
  "--mix",
  'Content-Type: application/pdf; name="avtal.pdf"',
  "Content-Transfer-Encoding: base64",
  'Content-Disposition: attachment; filename="avtal.pdf"',
  "",
  PDF.toString("base64"),
  "--mix--",
  "",
].join("\r\n");

function Composer({ onFiles }: { onFiles: (files: File[]) => void }) {
  const { dropHandlers } = useAttachmentDrop(onFiles);
  return <div data-testid="composer" {...dropHandlers} />;
}

describe.skipIf(!!unavailable)("a mail attachment dropped on a composer", () => {
  const dovecot = useDovecotPeer(unavailable, () => startDovecotPeer([], { folders: [{ name: "Avtal", messages: [{ text: MAIL }] }] }));
  const peer = useDbPeer(migratedHostd);
  const added: File[][] = [];

  beforeEach(async () => {
    added.length = 0;
    cache.clear();
    cache.set("attachments/acc-drop/avtal.pdf", new Uint8Array(CACHED));
    clearAllProviders();
    toastHub.clear();
    const d = dovecot();
    await batchExecute([
      peerAccountStatement(ACC, "dariv@example.test", d, d.plain),
      {
        sql: "INSERT INTO messages (id, account_id, thread_id, subject, date) VALUES ($1, $2, 't-1', 'Avtal', 1764583200)",
        params: [MSG, ACC],
      },
    ]);
    render(<Composer onFiles={(files) => added.push(files)} />);
  });
  afterEach(cleanup);

  async function drop(row: { localPath: string | null; cachedAt: number | null }): Promise<File> {
    const [part] = (await (await getEmailProvider(ACC)).fetchMessage(MSG)).attachments;
    await batchExecute([
      {
        sql: `INSERT INTO attachments (id, message_id, account_id, filename, mime_type, size, gmail_attachment_id, local_path, cached_at)
              VALUES ('att-1', $1, $2, 'avtal.pdf', 'application/pdf', $3, $4, $5, $6)`,
        params: [MSG, ACC, PDF.length, part!.gmailAttachmentId, row.localPath, row.cachedAt],
      },
    ]);
    const payload: AttachmentDragPayload = {
      accountId: ACC,
      messageId: MSG,
      attachmentDbId: "att-1",
      providerAttachmentId: part!.gmailAttachmentId,
      filename: "avtal.pdf",
      mimeType: "application/pdf",
      size: PDF.length,
    };
    const text = JSON.stringify(payload);
    const dataTransfer = { types: [ATTACHMENT_DRAG_TYPE], files: [], getData: (type: string) => (type === ATTACHMENT_DRAG_TYPE ? text : "") };
    fireEvent.drop(screen.getByTestId("composer"), { dataTransfer });
    await act(() => backgroundSettledForTests());
    expect(toastHub.snapshot()).toEqual([]);
    expect(added).toHaveLength(1);
    return added[0]![0]!;
  }

  const fetches = () => peer().bridge.calls.filter((c) => c.name === "imap_fetch_attachment").length;

  it("comes from the server when it was never cached", async () => {
    const file = await drop({ localPath: null, cachedAt: null });
    expect([file.name, file.type]).toEqual(["avtal.pdf", "application/pdf"]);
    expect(Buffer.from(await file.arrayBuffer()).equals(PDF)).toBe(true);
    expect(fetches()).toBe(1);
  });

  it("comes from the cache without asking the server when it was", async () => {
    const file = await drop({ localPath: "attachments/acc-drop/avtal.pdf", cachedAt: 1764583300 });
    expect(Buffer.from(await file.arrayBuffer()).equals(CACHED)).toBe(true);
    expect(fetches()).toBe(0);
  });
});
