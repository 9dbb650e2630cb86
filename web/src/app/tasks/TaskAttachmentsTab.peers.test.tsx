/**
 * The attachments tab of a task against the cloud peer's REST paths; the copies it opens are written
 * by `dariv-hostd` into its private attachment folder, and the opener answers as a desktop would.
 */
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { toastHub } from "../../core/toastHub";
import { FakeBridge } from "../../host/fakeBridge";
import { jsonReply, useCloudPeer, type CloudPeer } from "../../testing/cloudPeer";
import { migratedHostd, useDbPeer, type DbPeer } from "../../testing/dbPeers";
import { hostdPath } from "../../testing/hostdBridge";
import { TaskAttachmentsTab } from "./TaskAttachmentsTab";
import { MAX_ATTACHMENT_BYTES } from "./taskAttachments";

const cloud = useCloudPeer();
let peer: CloudPeer;

beforeEach(() => {
  peer = cloud();
  peer.signIn();
  toastHub.clear();
});
afterEach(cleanup);

const LIST = "GET /task-attachments?task_id=t-1";
const row = (id: string, filename: string | undefined, size = 2048) => ({ id, task_id: "t-1", filename, size });
const listed = (...rows: unknown[]) => peer.answer(LIST, jsonReply({ attachments: rows }));
const lists = () => peer.http.filter((r) => `${r.method} ${r.url}` === LIST).length;
const posts = () => peer.http.filter((r) => r.method === "POST" && r.url === "/task-attachments");
const downloads = () => peer.http.filter((r) => r.method === "GET" && r.url.startsWith("/task-attachments/")).length;
const toasts = () => toastHub.snapshot().map((t) => [t.title, t.body]);
const names = () => Array.from(document.querySelectorAll(".v2-task-attachment-name"), (n) => n.textContent);
const picker = () => screen.getByTestId<HTMLInputElement>("task-attachment-picker");
const choose = (file: File) => fireEvent.change(picker(), { target: { files: [file] } });
const sized = (bytes: number, name = "fil.bin") => new File([new Uint8Array(bytes)], name);

/** The real host for everything but the desktop's opener. */
class DesktopAndHost {
  readonly desktop = new FakeBridge();
  constructor(private readonly host: DbPeer["bridge"]) {}
  get calls() {
    return this.host.calls;
  }
  invoke(name: string, argsJson: string): Promise<unknown> {
    if (name.startsWith("plugin:opener|")) return this.desktop.invoke(name, argsJson);
    return this.host.invoke(name, argsJson);
  }
  onEvent(): void {}
}

describe("listing, uploading and deleting in the attachments tab", () => {
  it("lists the task's files with their sizes, again on every tasks change, and empty when listing fails", async () => {
    peer.answer(LIST, jsonReply({ attachments: [row("a1", "plan.pdf"), row("a2", "bild.png", 1023)] }), jsonReply({ attachments: [row("a1", "plan.pdf")] }), { status: 500, body: "" });
    render(<TaskAttachmentsTab taskId="t-1" />);
    await waitFor(() => expect(names()).toEqual(["plan.pdf", "bild.png"]));
    expect(Array.from(document.querySelectorAll(".v2-task-attachment-size"), (n) => n.textContent)).toEqual(["2 kB", "1023 B"]);
    act(() => void window.dispatchEvent(new Event("dariv-tasks-changed")));
    await waitFor(() => expect(names()).toEqual(["plan.pdf"]));
    act(() => void window.dispatchEvent(new Event("dariv-tasks-changed")));
    await waitFor(() => expect(names()).toEqual([]));
    expect(lists()).toBe(3);
  });

  it("uploads a file of exactly 10,485,760 bytes, refuses one byte more without a request, and takes the same file twice", async () => {
    peer.answer(LIST, jsonReply({ attachments: [] }), jsonReply({ attachments: [row("a9", "stor.bin")] }));
    peer.answer("POST /task-attachments", jsonReply({ ok: true, attachment: row("a9", "stor.bin") }), jsonReply({ ok: false, error: "File exceeds 10 MB" }));
    render(<TaskAttachmentsTab taskId="t-1" />);
    await waitFor(() => expect(lists()).toBe(1));
    const exact = sized(MAX_ATTACHMENT_BYTES, "stor.bin");
    choose(exact);
    expect(picker().value).toBe("");
    const button = screen.getByRole<HTMLButtonElement>("button", { name: "Uploading…" });
    expect(button.disabled).toBe(true);
    // Ten megabytes take a while to encode and send on a loaded machine.
    await waitFor(() => expect(names()).toEqual(["stor.bin"]), { timeout: 60_000 });
    const sent = JSON.parse(posts()[0]?.body ?? "{}") as { task_id: string; filename: string; data_base64: string };
    expect([sent.task_id, sent.filename, sent.data_base64.length]).toEqual(["t-1", "stor.bin", Math.ceil(MAX_ATTACHMENT_BYTES / 3) * 4]);
    await waitFor(() => expect(screen.getByRole<HTMLButtonElement>("button", { name: "Attach file" }).disabled).toBe(false));

    choose(sized(MAX_ATTACHMENT_BYTES + 1));
    expect(toasts()).toEqual([["The file is too large", "Max 10 MB per attachment."]]);
    expect(posts()).toHaveLength(1);

    // The same file again, refused by the service's own count this time.
    toastHub.clear();
    choose(exact);
    await waitFor(() => expect(toasts()).toEqual([["The file is too large", "Max 10 MB per attachment."]]), { timeout: 60_000 });
    expect(posts()).toHaveLength(2);
    // Encoding and sending ten megabytes twice in the test page is slow on a loaded machine.
  }, 120_000);

  it("says an upload failed when the connection drops", async () => {
    peer.answer(LIST, jsonReply({ attachments: [] }));
    peer.answer("POST /task-attachments", { status: 0, drop: true });
    render(<TaskAttachmentsTab taskId="t-1" />);
    choose(sized(10));
    await waitFor(() => expect(toasts()).toEqual([["Could not upload the attachment", "Check your connection and try again."]]));
    await waitFor(() => expect(screen.getByRole<HTMLButtonElement>("button", { name: "Attach file" }).disabled).toBe(false));
  });

  it("deletes without opening, reloads on success and says so on a failure", async () => {
    peer.answer(LIST, jsonReply({ attachments: [row("a1", "plan.pdf"), row("a2", "x.pdf")] }), jsonReply({ attachments: [row("a2", "x.pdf")] }));
    peer.answer("DELETE /task-attachments/a1", jsonReply({ ok: true }));
    peer.answer("DELETE /task-attachments/a2", jsonReply({ ok: false }));
    render(<TaskAttachmentsTab taskId="t-1" />);
    await waitFor(() => expect(names()).toEqual(["plan.pdf", "x.pdf"]));
    fireEvent.click(screen.getAllByRole("button", { name: "Remove attachment" })[0] as HTMLElement);
    await waitFor(() => expect(names()).toEqual(["x.pdf"]));
    fireEvent.click(screen.getByRole("button", { name: "Remove attachment" }));
    await waitFor(() => expect(toasts()).toEqual([["Could not delete the attachment", "Check your connection and try again."]]));
    expect(peer.http.filter((r) => r.method === "GET" && r.url.startsWith("/task-attachments/"))).toEqual([]);
    expect(names()).toEqual(["x.pdf"]);
  });
});

describe.skipIf(!hostdPath())("opening the files of the attachments tab", () => {
  let runtime = "";
  let bridge: DesktopAndHost;
  beforeAll(() => {
    runtime = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "dariv-run-")));
  });
  afterAll(() => {
    fs.rmSync(runtime, { recursive: true, force: true });
  });

  const host = useDbPeer(async () => {
    const saved = process.env.XDG_RUNTIME_DIR;
    process.env.XDG_RUNTIME_DIR = runtime;
    try {
      const inner = await migratedHostd();
      bridge = new DesktopAndHost(inner.bridge);
      return { bridge, dataDir: inner.dataDir, close: () => inner.close() };
    } finally {
      if (saved === undefined) delete process.env.XDG_RUNTIME_DIR;
      else process.env.XDG_RUNTIME_DIR = saved;
    }
  });
  const served = (id: string, bytes: Buffer, times = 1) =>
    peer.answer(`GET /task-attachments/${encodeURIComponent(id)}`, ...Array.from({ length: times }, () => ({ status: 200, body: bytes, type: "application/octet-stream" })));
  const opened = () => bridge.desktop.calls.filter((c) => c.name === "plugin:opener|open_path").map((c) => (c.args as { path: string }).path);
  const writes = () => host().bridge.calls.filter((c) => c.name === "plugin:fs|write_private_file").length;
  const rows = () => Array.from(document.querySelectorAll(".v2-task-attachment"), (r) => [r.querySelector(".v2-task-attachment-name")?.textContent, r.querySelector(".v2-task-attachment-size")?.textContent]);

  async function openRow(index: number, count: number) {
    fireEvent.click(document.querySelectorAll<HTMLElement>(".v2-task-attachment")[index] as HTMLElement);
    await waitFor(() => expect(opened()).toHaveLength(count), { timeout: 30_000 });
    return opened()[count - 1] as string;
  }

  it.each<[string, string | undefined, string]>([
    ["a name of only a colon and a slash", ":/", "__"],
    ["an empty name", "", "bilaga"],
    ["a name with a colon and a slash", "a:b/c.pdf", "a_b_c.pdf"],
  ])("opens %s as its cleaned name", async (_, filename, stored) => {
    listed(row("att-1", filename, 3));
    served("att-1", Buffer.from("abc"));
    render(<TaskAttachmentsTab taskId="t-1" />);
    await waitFor(() => expect(rows()).toHaveLength(1));
    const file = await openRow(0, 1);
    expect(path.basename(file)).toBe(stored);
    expect(path.dirname(path.dirname(file))).toBe(path.join(runtime, "dariv-attachments"));
    expect(fs.readFileSync(file, "utf8")).toBe("abc");
    expect(toasts()).toEqual([]);
  });

  it("downloads twice but writes once when the same file is opened twice", async () => {
    listed(row("att-2", "plan.pdf", 3));
    served("att-2", Buffer.from("%PDF"), 2);
    render(<TaskAttachmentsTab taskId="t-1" />);
    await waitFor(() => expect(rows()).toEqual([["plan.pdf", "3 B"]]));
    const first = await openRow(0, 1);
    const second = await openRow(0, 2);
    expect([second, downloads(), writes()]).toEqual([first, 2, 1]);
  });

  it("keeps two attachments whose ids share their first 24 characters apart", async () => {
    const common = "0123456789abcdef01234567";
    listed(row(`${common}-one`, "same.txt", 3), row(`${common}-two`, "same.txt", 3));
    served(`${common}-one`, Buffer.from("one"));
    served(`${common}-two`, Buffer.from("two"));
    render(<TaskAttachmentsTab taskId="t-1" />);
    await waitFor(() => expect(rows()).toHaveLength(2));
    const one = await openRow(0, 1);
    const two = await openRow(1, 2);
    expect(one).not.toBe(two);
    expect([fs.readFileSync(one, "utf8"), fs.readFileSync(two, "utf8")]).toEqual(["one", "two"]);
  });

  it("says the file could not be fetched when the service has none", async () => {
    listed(row("att-3", "borta.pdf", 3));
    peer.answer("GET /task-attachments/att-3", { status: 404, body: "" });
    render(<TaskAttachmentsTab taskId="t-1" />);
    await waitFor(() => expect(rows()).toHaveLength(1));
    fireEvent.click(screen.getByTitle("Open the attachment"));
    await waitFor(() => expect(toasts()).toEqual([["Could not open the attachment", "Could not fetch the attachment from the server."]]));
    expect(opened()).toEqual([]);
  });
});
