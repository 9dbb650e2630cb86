/**
 * Stored attachments and files dropped on a composer, with the real database file. The attachment
 * cache stands in for the one that arrives with the background services; the stand-in host speaks
 * no IMAP, so a mail account's server is unreachable and every call to it is counted.
 */
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import { batchExecute } from "../../core/db/batchExecute";
import { toastHub } from "../../core/toastHub";
import { clearAllProviders } from "../../services/emailProviders";
import { startCloudPeer, type CloudPeer } from "../../testing/cloudPeer";
import { useSqliteHost } from "../../testing/harness";
import { THREAD_DRAG_TYPE } from "../shared/threadDrag";
import {
  MAX_COMPOSER_ATTACHMENT_BYTES,
  draggedAttachmentToFile,
  fetchDraggedAttachmentBytes,
  formatAttachmentSize,
  readFileAsBase64,
} from "./attachmentFiles";
import { ATTACHMENT_DRAG_TYPE, type AttachmentDragPayload } from "./composeRecords";
import { DropOverlay } from "./DropOverlay";
import { useAttachmentDrop } from "./useAttachmentDrop";

const cache = vi.hoisted(() => new Map<string, Uint8Array>());
vi.mock("../../core/files/attachmentCache", () => ({
  loadCachedAttachment: (localPath: string) => {
    if (localPath === "attachments/broken") return Promise.reject(new Error("EIO"));
    return Promise.resolve(cache.get(localPath) ?? null);
  },
}));

const ACC = "acc-drop";
const MSG = `imap-${ACC}-INBOX-7`;
const PDF = Uint8Array.from(Buffer.from("%PDF-1.4\n%%EOF\n"));

async function seed(rows: Array<{ id: string; localPath: string | null; cachedAt: number | null }>) {
  await batchExecute([
    {
      sql: `INSERT INTO accounts (id, email, display_name, provider, imap_host, imap_port, imap_security, imap_username, imap_password)
            VALUES ($1, 'dariv@example.test', 'Dariv', 'imap', '127.0.0.1', 1, 'none', 'dariv', 'pw')`,
      params: [ACC],
    },
    {
      sql: `INSERT INTO messages (id, account_id, thread_id, from_address, subject, date) VALUES ($1, $2, 't-1', 'asa@example.se', 'Avtal', 1765000000)`,
      params: [MSG, ACC],
    },
    ...rows.map((r) => ({
      sql: `INSERT INTO attachments (id, message_id, account_id, filename, mime_type, size, gmail_attachment_id, local_path, cached_at)
            VALUES ($1, $2, $3, 'avtal.pdf', 'application/pdf', 15, '2', $4, $5)`,
      params: [r.id, MSG, ACC, r.localPath, r.cachedAt],
    })),
  ]);
}

const payload = (patch: Partial<AttachmentDragPayload> = {}): AttachmentDragPayload => ({
  accountId: ACC,
  messageId: MSG,
  attachmentDbId: "a-cached",
  providerAttachmentId: "2",
  filename: "avtal.pdf",
  mimeType: "application/pdf",
  size: PDF.length,
  ...patch,
});

/**
 * The cloud peer as the task service, signed in with the token "tok": the download of "task att"
 * is answered with `status` (any other is not found).
 */
function taskService(status: number, body: Uint8Array = new Uint8Array()) {
  let peer: CloudPeer | undefined;
  return {
    get seen() {
      return (peer?.http ?? []).map((r) => `${r.method} /api/account${r.url} ${r.authorization}`);
    },
    async start() {
      peer = await startCloudPeer();
      peer.answer("GET /task-attachments/task%20att", { status, body: Buffer.from(body) });
      vi.stubEnv("VITE_CLOUD_ORIGIN", peer.origin);
      localStorage.setItem("dariv_token", "tok");
    },
    async stop() {
      await peer?.stop();
    },
  };
}

function signOutOfTaskService(): void {
  vi.unstubAllEnvs();
  localStorage.removeItem("dariv_token");
}

describe("the bytes of a dragged stored attachment", () => {
  const host = useSqliteHost({ migrated: true });
  const imapCalls = () => host().count("imap_fetch_attachment");

  beforeEach(async () => {
    clearAllProviders();
    cache.clear();
    cache.set("attachments/acc-drop/avtal.pdf", PDF);
    cache.set("attachments/empty", new Uint8Array());
    await seed([
      { id: "a-cached", localPath: "attachments/acc-drop/avtal.pdf", cachedAt: 1765000100 },
      { id: "a-uncached", localPath: null, cachedAt: null },
      { id: "a-columns-only", localPath: "attachments/acc-drop/avtal.pdf", cachedAt: null },
      { id: "a-file-gone", localPath: "attachments/gone.pdf", cachedAt: 1765000100 },
      { id: "a-file-empty", localPath: "attachments/empty", cachedAt: 1765000100 },
      { id: "a-file-broken", localPath: "attachments/broken", cachedAt: 1765000100 },
    ]);
  });

  it("come from the cache while the server is out of reach, as a file of the drag's name and type", async () => {
    const file = await draggedAttachmentToFile(payload());
    expect([file.name, file.type, file.size]).toEqual(["avtal.pdf", "application/pdf", PDF.length]);
    expect(new Uint8Array(await file.arrayBuffer())).toEqual(PDF);
    expect(imapCalls()).toBe(0);

    const unnamed = await draggedAttachmentToFile(payload({ filename: "", mimeType: null }));
    expect([unnamed.name, unnamed.type]).toEqual(["bilaga", "application/octet-stream"]);
  });

  it.each([
    ["never cached", "a-uncached"],
    ["with a path but no cache time", "a-columns-only"],
    ["whose file is gone", "a-file-gone"],
    ["whose file is empty", "a-file-empty"],
    ["whose file cannot be read", "a-file-broken"],
  ])("of an attachment %s come from the server", async (_, id) => {
    await expect(fetchDraggedAttachmentBytes(payload({ attachmentDbId: id }))).rejects.toBeTruthy();
    expect(imapCalls()).toBe(1);
  });

  it("are not asked of the server for an attachment it gave no id", async () => {
    await expect(fetchDraggedAttachmentBytes(payload({ attachmentDbId: "a-uncached", providerAttachmentId: null }))).rejects.toThrow(
      "Attachment saknar server-id",
    );
    expect(imapCalls()).toBe(0);
  });

  it("of a task come from the task service, and its refusal is the task's failure", async () => {
    const ok = taskService(200, PDF);
    await ok.start();
    try {
      const bytes = await fetchDraggedAttachmentBytes(payload({ source: "task", attachmentDbId: "task att", providerAttachmentId: null }));
      expect(bytes).toEqual(PDF);
      expect(ok.seen).toEqual(["GET /api/account/task-attachments/task%20att Bearer tok"]);
    } finally {
      await ok.stop();
    }
    const refusing = taskService(404);
    await refusing.start();
    try {
      // The cached row of the same id is a mail attachment's, never a task's.
      await expect(fetchDraggedAttachmentBytes(payload({ source: "task" }))).rejects.toThrow("Kunde inte hämta uppgiftsbilagan");
    } finally {
      await refusing.stop();
      signOutOfTaskService();
    }
  });
});

describe("file helpers of the composers", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [MAX_COMPOSER_ATTACHMENT_BYTES, "25.0 MB"],
  ])("formatAttachmentSize(%d) is %s", (n, text) => {
    expect(formatAttachmentSize(n)).toBe(text);
  });

  it.each([
    ["bytes", new Blob([new Uint8Array([0, 0xff, 0x3e, 0x3f])]), "AP8+Pw=="],
    ["an empty file", new Blob([]), ""],
    // The text's own comma stays: only the data URL's first comma ends its header.
    ["text", new Blob(["hej, då"], { type: "text/plain" }), Buffer.from("hej, då").toString("base64")],
  ])("readFileAsBase64 of %s", async (_, blob, base64) => {
    expect(await readFileAsBase64(blob)).toBe(base64);
  });
});

function Composer({ onFiles }: { onFiles: (files: File[]) => void }) {
  const { isDragging, dropHandlers } = useAttachmentDrop(onFiles);
  return (
    <div data-testid="composer" {...dropHandlers}>
      <p data-testid="child">Hej</p>
      <DropOverlay show={isDragging} />
    </div>
  );
}

function transfer(data: Record<string, string>, files: File[] = []) {
  const types = [...Object.keys(data), ...(files.length > 0 ? ["Files"] : [])];
  return { types, files, dropEffect: "none", getData: (type: string) => data[type] ?? "" };
}

describe("dropping on a composer", () => {
  useSqliteHost({ migrated: true });
  const added: File[][] = [];
  const overlay = () => screen.queryByText("Drop files to attach");

  beforeEach(async () => {
    added.length = 0;
    toastHub.clear();
    clearAllProviders();
    cache.clear();
    cache.set("attachments/acc-drop/avtal.pdf", PDF);
    await seed([
      { id: "a-cached", localPath: "attachments/acc-drop/avtal.pdf", cachedAt: 1765000100 },
      { id: "a-uncached", localPath: null, cachedAt: null },
    ]);
    render(<Composer onFiles={(files) => added.push(files)} />);
  });
  afterEach(cleanup);

  it("shows the overlay only for files and stored attachments, and says copy", () => {
    const composer = screen.getByTestId("composer");
    const others: Array<Record<string, string>> = [
      { "text/plain": "Hej" },
      { [THREAD_DRAG_TYPE]: "{}", "text/plain": "Offert" },
      { "text/uri-list": "https://example.se" },
    ];
    for (const data of others) {
      const dt = transfer(data);
      expect(fireEvent.dragEnter(composer, { dataTransfer: dt })).toBe(true);
      expect(fireEvent.dragOver(composer, { dataTransfer: dt })).toBe(true);
      expect(dt.dropEffect).toBe("none");
      expect(overlay()).toBeNull();
      expect(fireEvent.drop(composer, { dataTransfer: dt })).toBe(true);
    }
    for (const dt of [transfer({}, [new File(["x"], "x.txt")]), transfer({ [ATTACHMENT_DRAG_TYPE]: "{}" })]) {
      expect(fireEvent.dragEnter(composer, { dataTransfer: dt })).toBe(false);
      expect(fireEvent.dragOver(composer, { dataTransfer: dt })).toBe(false);
      expect(dt.dropEffect).toBe("copy");
      expect(overlay()).not.toBeNull();
      fireEvent.dragLeave(composer, { dataTransfer: dt });
      expect(overlay()).toBeNull();
    }
    expect(added).toEqual([]);
  });

  it("keeps the overlay while the pointer crosses a child, and drops it only when it left the composer", () => {
    const composer = screen.getByTestId("composer");
    const child = screen.getByTestId("child");
    const dt = transfer({}, [new File(["x"], "x.txt")]);
    fireEvent.dragEnter(composer, { dataTransfer: dt });
    fireEvent.dragEnter(child, { dataTransfer: dt });
    fireEvent.dragLeave(composer, { dataTransfer: dt });
    expect(overlay()).not.toBeNull();
    fireEvent.dragEnter(composer, { dataTransfer: dt });
    fireEvent.dragLeave(child, { dataTransfer: dt });
    expect(overlay()).not.toBeNull();
    fireEvent.dragLeave(composer, { dataTransfer: dt });
    expect(overlay()).toBeNull();
    // A stray leave cannot push the count below nothing: the next drag's leave must still end it.
    fireEvent.dragLeave(composer, { dataTransfer: dt });
    fireEvent.dragEnter(composer, { dataTransfer: dt });
    expect(overlay()).not.toBeNull();
    fireEvent.dragLeave(composer, { dataTransfer: dt });
    expect(overlay()).toBeNull();
    // A drop ends the drag wherever it lands, however deep the count stood.
    fireEvent.dragEnter(composer, { dataTransfer: dt });
    fireEvent.dragEnter(child, { dataTransfer: dt });
    fireEvent.drop(child, { dataTransfer: dt });
    expect(overlay()).toBeNull();
    fireEvent.dragEnter(composer, { dataTransfer: dt });
    fireEvent.dragLeave(composer, { dataTransfer: dt });
    expect(overlay()).toBeNull();
  });

  it("hands the desktop's files over as they are", () => {
    const files = [new File(["a"], "a.txt"), new File(["b"], "b.png", { type: "image/png" })];
    fireEvent.drop(screen.getByTestId("composer"), { dataTransfer: transfer({}, files) });
    expect(added).toEqual([files]);
  });

  it("turns a stored attachment into one file, even when the drag lists files too", async () => {
    const dt = transfer({ [ATTACHMENT_DRAG_TYPE]: JSON.stringify(payload()) }, [new File(["other"], "other.txt")]);
    fireEvent.dragEnter(screen.getByTestId("composer"), { dataTransfer: dt });
    fireEvent.drop(screen.getByTestId("child"), { dataTransfer: dt });
    expect(overlay()).toBeNull();
    await act(() => backgroundSettledForTests());
    expect(added).toHaveLength(1);
    const [file] = added[0]!;
    expect([file!.name, file!.type]).toEqual(["avtal.pdf", "application/pdf"]);
    expect(new Uint8Array(await file!.arrayBuffer())).toEqual(PDF);
    expect(toastHub.snapshot()).toEqual([]);
  });

  it.each([
    ["a task file the service does not hand over", JSON.stringify(payload({ source: "task" })), "Kunde inte hämta uppgiftsbilagan"],
    ["a mail attachment without server id", JSON.stringify(payload({ attachmentDbId: "a-uncached", providerAttachmentId: null })), "Attachment saknar server-id"],
    ["a payload that is no JSON", "{avtal.pdf", /JSON/],
    ["a payload of the wrong shape", JSON.stringify({ accountId: ACC, messageId: 7 }), "Invalid attachment drag payload"],
  ])("toasts the reason for %s and adds nothing", async (_, text, reason) => {
    const refusing = taskService(404);
    await refusing.start();
    try {
      fireEvent.drop(screen.getByTestId("composer"), { dataTransfer: transfer({ [ATTACHMENT_DRAG_TYPE]: text }) });
      await act(() => backgroundSettledForTests());
    } finally {
      await refusing.stop();
      signOutOfTaskService();
    }
    expect(added).toEqual([]);
    const toasts = toastHub.snapshot();
    expect(toasts.map((t) => [t.kind, t.title])).toEqual([["error", "Could not attach the file"]]);
    expect(toasts[0]!.body).toMatch(reason);
  });

  it("ends a drop of an empty attachment text quietly", async () => {
    fireEvent.drop(screen.getByTestId("composer"), { dataTransfer: transfer({ [ATTACHMENT_DRAG_TYPE]: "" }) });
    await act(() => backgroundSettledForTests());
    await waitFor(() => expect(toastHub.snapshot()).toEqual([]));
    expect(added).toEqual([]);
  });
});
