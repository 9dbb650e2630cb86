/**
 * The attachments tab against the cloud peer's REST paths, with the copies written by `dariv-hostd`
 * into its private attachment folder. The opener answers as a desktop would.
 */
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { toastHub } from "../../core/toastHub";
import { FakeBridge } from "../../host/fakeBridge";
import { jsonReply, useCloudPeer, type CloudPeer } from "../../testing/cloudPeer";
import { migratedHostd, useDbPeer, type DbPeer } from "../../testing/dbPeers";
import { hostdPath } from "../../testing/hostdBridge";
import { TaskAttachmentsTab } from "./TaskAttachmentsTab";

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

const row = (id: string, filename: string | undefined, size = 3) => ({ id, task_id: "t-1", filename, size });

describe.skipIf(!hostdPath())("the attachments tab of a task", () => {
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
  const cloud = useCloudPeer();
  let peer: CloudPeer;

  beforeEach(() => {
    peer = cloud();
    peer.signIn();
    toastHub.clear();
  });
  afterEach(cleanup);

  const listed = (...rows: unknown[]) => peer.answer("GET /task-attachments?task_id=t-1", jsonReply({ attachments: rows }));
  const served = (id: string, bytes: Buffer, times = 1) =>
    peer.answer(`GET /task-attachments/${encodeURIComponent(id)}`, ...Array.from({ length: times }, () => ({ status: 200, body: bytes, type: "application/octet-stream" })));
  const opened = () => bridge.desktop.calls.filter((c) => c.name === "plugin:opener|open_path").map((c) => (c.args as { path: string }).path);
  const writes = () => host().bridge.calls.filter((c) => c.name === "plugin:fs|write_private_file").length;
  const downloads = () => peer.http.filter((r) => r.method === "GET" && r.url.startsWith("/task-attachments/")).length;
  const toasts = () => toastHub.snapshot().map((t) => [t.title, t.body]);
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
    listed(row("att-1", filename));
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
    listed(row("att-2", "plan.pdf"));
    served("att-2", Buffer.from("%PDF"), 2);
    render(<TaskAttachmentsTab taskId="t-1" />);
    await waitFor(() => expect(rows()).toEqual([["plan.pdf", "3 B"]]));
    const first = await openRow(0, 1);
    const second = await openRow(0, 2);
    expect([second, downloads(), writes()]).toEqual([first, 2, 1]);
  });

  it("keeps two attachments whose ids share their first 24 characters apart", async () => {
    const common = "0123456789abcdef01234567";
    listed(row(`${common}-one`, "same.txt"), row(`${common}-two`, "same.txt"));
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
    listed(row("att-3", "borta.pdf"));
    peer.answer("GET /task-attachments/att-3", { status: 404, body: "" });
    render(<TaskAttachmentsTab taskId="t-1" />);
    await waitFor(() => expect(rows()).toHaveLength(1));
    fireEvent.click(screen.getByTitle("Open the attachment"));
    await waitFor(() => expect(toasts()).toEqual([["Could not open the attachment", "Could not fetch the attachment from the server."]]));
    expect(opened()).toEqual([]);
  });
});
