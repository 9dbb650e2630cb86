/**
 * The Files view's data the whole way: an IMAP account on Dovecot synchronised into
 * `dariv-hostd`'s database, its files listed, opened from private copies and saved; task files
 * from the cloud service's REST paths. The save dialog and the opener answer as a user and a
 * desktop would.
 */
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { batchExecute } from "../../core/db/batchExecute";
import { contactIndexingIdle } from "../../core/data/messages";
import { clearAllProviders } from "../../services/emailProviders";
import { imapInitialSync } from "../../sync/imap/imapSync";
import { jsonReply, startCloudPeer, type CloudPeer } from "../../testing/cloudPeer";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { userAndHostd, type UserAndHost } from "../../testing/userAndHost";
import { mailWithAttachments } from "../../testing/attachmentMail";
import { imapPeersUnavailable, peerAccountStatement, startDovecotPeer, type DovecotPeer } from "../../testing/dovecotPeer";
import { TASK_DOWNLOAD_FAILED } from "../compose/attachmentFiles";
import { fetchFileBytes, openFileExternally, resetFileBytesForTests, saveFileAs } from "./fileBytes";
import { loadMailFiles, loadTaskFiles, resetFileListsForTests, type FileRecord } from "./fileRecords";

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

const unavailable = imapPeersUnavailable();
const ACC = "acc-files";

/** `size` bytes that start as the named kind of file and go on with filler. */
function fileOf(head: string, size: number): Buffer {
  const out = Buffer.alloc(size, 0x25);
  out.write(head, 0, "latin1");
  return out;
}
const PDF = fileOf("%PDF-1.4\n", 60_000);
const PNG = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(70_000, 7)]);
const LOGO = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47]), Buffer.alloc(80_000, 3)]);
const SCRIPT = fileOf("#!/bin/sh\necho owned\n", 52_000);
const NOTE = fileOf("small", 100);

const MAIL = mailWithAttachments(
  "Ritningar",
  [
  { name: "ritning.pdf", type: "application/pdf", bytes: PDF },
  { name: "foto.png", type: "image/png", bytes: PNG },
  { name: "logo.png", type: "image/png", bytes: LOGO, contentId: "logo@example.se" },
  { name: "start.sh", type: "application/x-sh", bytes: SCRIPT },
  { name: "note.txt", type: "text/plain", bytes: NOTE },
  ],
  { html: '<p>Se bilagorna. <img src="cid:logo@example.se"></p>' },
);

describe.skipIf(!!unavailable)("files of a synchronised IMAP account", () => {
  let dovecot: DovecotPeer | undefined;
  let runtime = "";
  let bridge: UserAndHost;
  beforeAll(async () => {
    runtime = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "dariv-run-")));
    dovecot = await startDovecotPeer([], { folders: [{ name: "INBOX", messages: [{ text: MAIL }] }] });
  });
  afterAll(async () => {
    await dovecot?.stop();
    fs.rmSync(runtime, { recursive: true, force: true });
  });

  const peer = useDbPeer(
    userAndHostd(() => runtime, (b) => (bridge = b)),
    contactIndexingIdle,
  );

  beforeEach(async () => {
    clearAllProviders();
    resetFileListsForTests();
    resetFileBytesForTests();
    fs.rmSync(path.join(runtime, "dariv-attachments"), { recursive: true, force: true });
    const d = dovecot!;
    await batchExecute([peerAccountStatement(ACC, "dariv@example.test", d, d.plain)]);
    await imapInitialSync(ACC, 3650);
  });

  const count = (name: string) => peer().bridge.calls.filter((c) => c.name === name).length;
  const opened = () => bridge.user.calls.filter((c) => c.name === "plugin:opener|open_path").map((c) => (c.args as { path: string }).path);
  const byName = (list: FileRecord[], name: string) => list.find((r) => r.filename === name)!;

  it("lists the attachments of 50 KiB and more, never the inline picture, and opens one from a private copy", async () => {
    const list = await loadMailFiles();
    expect(list.map((r) => [r.filename, r.category, r.fromAddress]).sort()).toEqual([
      ["foto.png", "image", "asa@example.se"],
      ["ritning.pdf", "document", "asa@example.se"],
      ["start.sh", "other", "asa@example.se"],
    ]);
    const pdf = byName(list, "ritning.pdf");
    expect(pdf).toMatchObject({ accountId: ACC, mimeType: "application/pdf", date: Date.UTC(2025, 11, 1, 10) });

    const first = await openFileExternally(pdf);
    expect(opened()).toEqual([first]);
    expect(path.dirname(path.dirname(first))).toBe(path.join(runtime, "dariv-attachments"));
    expect(path.basename(first)).toBe("ritning.pdf");
    expect(fs.readFileSync(first).equals(PDF)).toBe(true);
    expect(fs.statSync(first).mode & 0o777).toBe(0o600);
    expect(count("imap_fetch_attachment")).toBe(1);
    expect(count("plugin:fs|write_private_file")).toBe(1);

    // Twice: the same copy, neither downloaded nor written again.
    expect(await openFileExternally(pdf)).toBe(first);
    expect(opened()).toEqual([first, first]);
    expect(count("imap_fetch_attachment")).toBe(1);
    expect(count("plugin:fs|write_private_file")).toBe(1);
  });

  it("opens a file that can run programs only when confirmed", async () => {
    const script = byName(await loadMailFiles(), "start.sh");
    await expect(openFileExternally(script)).rejects.toThrow(/confirmation/);
    expect(opened()).toEqual([]);
    expect(count("imap_fetch_attachment")).toBe(0);
    const copy = await openFileExternally(script, { confirmed: true });
    expect(fs.readFileSync(copy).equals(SCRIPT)).toBe(true);
  });

  it("saves where the user chooses, and nothing when the user cancels", async () => {
    const png = byName(await loadMailFiles(), "foto.png");
    const target = path.join(peer().dataDir, "Sparad bild.png");
    bridge.user.handle("plugin:dialog|save", () => target);
    expect(await saveFileAs(png)).toBe(true);
    expect(fs.readFileSync(target).equals(PNG)).toBe(true);
    expect(bridge.user.calls.filter((c) => c.name === "plugin:dialog|save").map((c) => c.args)).toEqual([
      { defaultPath: "foto.png", filters: [{ name: "All files", extensions: ["*"] }] },
    ]);

    bridge.user.handle("plugin:dialog|save", () => null);
    expect(await saveFileAs(png)).toBe(false);
    expect(count("imap_fetch_attachment")).toBe(1);
    expect(await fetchFileBytes(png)).toEqual(new Uint8Array(PNG));
  });
});

describe("task files from the cloud service", () => {
  let service: CloudPeer;
  const peer = useDbPeer(migratedHostd);
  beforeEach(async () => {
    resetFileListsForTests();
    resetFileBytesForTests();
    service = await startCloudPeer();
    vi.stubEnv("VITE_CLOUD_ORIGIN", service.origin);
    localStorage.setItem("dariv_token", "tok-files");
  });
  afterEach(async () => {
    vi.unstubAllEnvs();
    localStorage.clear();
    await service.stop();
  });

  const row = (id: string, task: string, filename: string, created: string) => ({
    id,
    task_id: task,
    filename,
    size: 4096,
    uploaded_by_user_id: "u-1",
    created_at: created,
    uploader_name: "Ulla",
  });

  it("lists the files of the tasks that have any, newest first, and downloads one", async () => {
    const tasks = ["t1", "t2", "t3", "t4", "t5", "t6"];
    await batchExecute(
      tasks.map((id, i) => ({
        sql: "INSERT INTO dariv_tasks (id, title, attachment_count) VALUES ($1, $2, $3)",
        params: [id, `Uppgift ${id}`, i === 5 ? 0 : 1],
      })),
    );
    service.answer("GET /task-attachments?task_id=t1", jsonReply({ attachments: [row("a1", "t1", "plan.pdf", "2026-03-01T10:00:00Z")] }));
    service.answer("GET /task-attachments?task_id=t2", jsonReply({ attachments: [row("a2", "t2", "budget.xlsx", "not a time")] }));
    service.answer("GET /task-attachments?task_id=t3", jsonReply({ error: "boom" }, 500));
    service.answer("GET /task-attachments?task_id=t4", jsonReply({ attachments: [row("a4", "t4", "bild.png", "2026-04-01T10:00:00Z")] }));
    service.answer("GET /task-attachments?task_id=t5", jsonReply({ attachments: [row("a5", "t5", "deck.pptx", "2026-02-01T10:00:00Z")] }));

    const list = await loadTaskFiles();
    expect(list.map((r) => [r.attachmentId, r.category, r.taskTitle, r.date])).toEqual([
      ["a4", "image", "Uppgift t4", Date.UTC(2026, 3, 1, 10)],
      ["a1", "document", "Uppgift t1", Date.UTC(2026, 2, 1, 10)],
      ["a5", "presentation", "Uppgift t5", Date.UTC(2026, 1, 1, 10)],
      ["a2", "spreadsheet", "Uppgift t2", 0],
    ]);
    expect(service.http.map((h) => h.url).filter((u) => u.startsWith("/task-attachments")).sort()).toEqual(
      ["t1", "t2", "t3", "t4", "t5"].map((t) => `/task-attachments?task_id=${t}`),
    );
    // Cached: a second call asks nobody.
    const asked = service.http.length;
    expect(await loadTaskFiles()).toBe(list);
    expect(service.http.length).toBe(asked);

    service.answer("GET /task-attachments/a1", { status: 200, body: "%PDF-1.4 plan" });
    expect(new TextDecoder().decode(await fetchFileBytes(list[1]!))).toBe("%PDF-1.4 plan");
    service.answer("GET /task-attachments/a4", { status: 404, body: "" });
    await expect(fetchFileBytes(list[0]!)).rejects.toThrow(TASK_DOWNLOAD_FAILED);
    expect(peer().bridge.calls.some((c) => c.name === "imap_fetch_attachment")).toBe(false);
  });
});
