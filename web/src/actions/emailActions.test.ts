import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearEmailProvidersForTests, setEmailProviderForTests } from "../services/emailProviders";
import { useThreadStore } from "../stores/threadStore";
import { getCurrentThreadId, openThread } from "../stores/threadNavigation";
import { triggerSync } from "../sync/syncManager";
import { MIGRATED_PEERS, useDbPeer } from "../testing/dbPeers";
import { captureConsole, useSqliteHost } from "../testing/harness";
import { i18n } from "../locales";
import type { Thread } from "../core/data/threads";
import { getRecentlyArchivedThreadIds, resetRecentArchivesForTests } from "../core/data/recentArchives";
import { getDb } from "../core/db/database";
import { setQueueEnvironmentForTests } from "../core/queue/environment";
import { toastHub } from "../core/toastHub";
import { held, labelsOf, queueRows, scriptedProvider, seedThread, type ScriptedProvider } from "../testing/actionTestKit";
import {
  addThreadLabel,
  archiveThread,
  createDraft,
  deleteDraft,
  executeEmailAction,
  executeQueuedAction,
  markThreadRead,
  moveThread,
  permanentDeleteThread,
  removeThreadLabel,
  sendEmail,
  spamThread,
  starThread,
  trashThread,
  updateDraft,
  type EmailActionResult,
} from "./emailActions";
import { isRecentlyRestored, resetRecentlyRestoredForTests } from "../core/actions/recentlyRestored";
import { threadRecord } from "../testing/threadRecords";

vi.mock("../stores/threadNavigation", () => ({ getCurrentThreadId: vi.fn(() => null), openThread: vi.fn() }));
vi.mock("../sync/syncManager", () => ({ triggerSync: vi.fn(() => Promise.resolve()) }));

const NOW_MS = 1_750_000_000_250;
const NOW_S = Math.floor(NOW_MS / 1000);
let online = true;

const console_ = captureConsole();
let errors: unknown[][] = [];
let syncDone = 0;
const countSyncDone = () => {
  syncDone += 1;
};

beforeEach(() => {
  online = true;
  syncDone = 0;
  let ids = 0;
  setQueueEnvironmentForTests({ now: () => NOW_MS, isOnline: () => online, randomId: () => `op-${++ids}` });
  clearEmailProvidersForTests();
  resetRecentArchivesForTests();
  resetRecentlyRestoredForTests();
  toastHub.clear();
  useThreadStore.getState().setThreads([]);
  i18n.activate("en");
  window.__darivBulkInProgress = undefined;
  window.addEventListener("dariv-sync-done", countSyncDone);
  errors = [];
  vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => void errors.push(args));
  vi.mocked(getCurrentThreadId).mockReturnValue(null);
  vi.mocked(openThread).mockClear();
  vi.mocked(triggerSync).mockReset().mockReturnValue(Promise.resolve());
});

afterEach(() => {
  window.removeEventListener("dariv-sync-done", countSyncDone);
  setQueueEnvironmentForTests(null);
});

function provider(script: Parameters<typeof scriptedProvider>[0] = {}): ScriptedProvider {
  const p = scriptedProvider(script);
  setEmailProviderForTests("a1", p);
  return p;
}

const rejecting = (error: unknown) => () => Promise.reject(error);
const toastTitles = () => toastHub.snapshot().map((t) => t.title);

const listThread = (id: string, patch: Partial<Thread> = {}) => threadRecord(id, { lastMessageAt: 1000, ...patch });

async function threadFlags(threadId: string): Promise<{ is_read: number; is_starred: number } | undefined> {
  const rows = await (await getDb()).select<{ is_read: number; is_starred: number }>(
    "SELECT is_read, is_starred FROM threads WHERE account_id = 'a1' AND id = $1",
    [threadId],
  );
  return rows[0];
}

// ---------------------------------------------------------------------------------------------

interface LocalCase {
  label: string;
  labels: string[];
  run: () => Promise<EmailActionResult>;
  call: [string, ...unknown[]];
  after: string[];
  archived?: boolean;
  restored?: boolean;
  category?: "kept" | "gone";
}

const LOCAL: LocalCase[] = [
  {
    label: "archive takes INBOX off",
    labels: ["INBOX", "L1"],
    run: () => archiveThread("a1", "t1", ["m1", "m2"]),
    call: ["archive", "t1", ["m1", "m2"]],
    after: ["L1"],
    archived: true,
  },
  {
    label: "archive from a folder's view takes that folder off as well",
    labels: ["folder-work", "L1"],
    run: () => archiveThread("a1", "t1", ["m1"], "folder-work"),
    call: ["archive", "t1", ["m1"]],
    after: ["L1"],
    archived: true,
  },
  {
    label: "archive from the inbox's view takes only INBOX off",
    labels: ["INBOX", "L1"],
    run: () => archiveThread("a1", "t1", ["m1"], "INBOX"),
    call: ["archive", "t1", ["m1"]],
    after: ["L1"],
    archived: true,
  },
  {
    label: "trash takes INBOX off and puts TRASH on",
    labels: ["INBOX"],
    run: () => trashThread("a1", "t1", ["m1"]),
    call: ["trash", "t1", ["m1"]],
    after: ["TRASH"],
    archived: true,
  },
  {
    label: "spam marks as spam",
    labels: ["INBOX"],
    run: () => spamThread("a1", "t1", [], true),
    call: ["spam", "t1", [], true],
    after: ["SPAM"],
  },
  {
    label: "spam with false puts it back into the inbox",
    labels: ["SPAM"],
    run: () => spamThread("a1", "t1", [], false),
    call: ["spam", "t1", [], false],
    after: ["INBOX"],
  },
  {
    label: "a move to the inbox takes every archive, trash, spam and Graph folder off",
    labels: ["archive", "ARCHIVE", "TRASH", "SPAM", "graph-AAMk", "L1"],
    run: () => moveThread("a1", "t1", ["m1"], "inbox"),
    call: ["moveToFolder", "t1", ["m1"], "inbox"],
    after: ["INBOX", "L1"],
    restored: true,
    category: "kept",
  },
  {
    label: "a move to a folder takes INBOX and the category off",
    labels: ["INBOX", "L1"],
    run: () => moveThread("a1", "t1", ["m1"], "folder-work"),
    call: ["moveToFolder", "t1", ["m1"], "folder-work"],
    after: ["L1", "folder-work"],
    archived: true,
    category: "gone",
  },
  {
    label: "addLabel",
    labels: ["INBOX"],
    run: () => addThreadLabel("a1", "t1", "L2"),
    call: ["addLabel", "t1", "L2"],
    after: ["INBOX", "L2"],
  },
  {
    label: "removeLabel",
    labels: ["INBOX", "L2"],
    run: () => removeThreadLabel("a1", "t1", "L2"),
    call: ["removeLabel", "t1", "L2"],
    after: ["INBOX"],
  },
  {
    label: "star puts STARRED on",
    labels: ["INBOX"],
    run: () => starThread("a1", "t1", ["m1"], true),
    call: ["star", "t1", ["m1"], true],
    after: ["INBOX", "STARRED"],
  },
  {
    label: "unstar takes STARRED off",
    labels: ["INBOX", "STARRED"],
    run: () => starThread("a1", "t1", ["m1"], false),
    call: ["star", "t1", ["m1"], false],
    after: ["INBOX"],
  },
  {
    label: "a send changes nothing locally",
    labels: ["INBOX"],
    run: () => sendEmail("a1", "UmF3", "t1"),
    call: ["sendMessage", "UmF3", "t1"],
    after: ["INBOX"],
  },
  {
    label: "a draft changes nothing locally",
    labels: ["INBOX"],
    run: () => updateDraft("a1", "d1", "UmF3", "t1"),
    call: ["updateDraft", "d1", "UmF3", "t1"],
    after: ["INBOX"],
  },
];

describe.each(MIGRATED_PEERS)("email actions on %s", (_name, make) => {
  useDbPeer(make);

  it.each(LOCAL)("$label, and reaches the provider", async ({ labels, run, call, after, archived, restored, category }) => {
    await seedThread({ threadId: "t1", labels, category: "Updates" });
    const p = provider();

    const result = await run();

    expect(result.success).toBe(true);
    expect(result.queued).toBeUndefined();
    expect(p.calls.map((c) => [c.method, ...c.args])).toEqual([call]);
    expect(await labelsOf("t1")).toEqual(after);
    expect(getRecentlyArchivedThreadIds("a1")).toEqual(archived ? ["t1"] : []);
    expect(isRecentlyRestored("a1", "t1")).toBe(restored ?? false);
    if (category) {
      const rows = await (await getDb()).select("SELECT category FROM thread_categories WHERE thread_id = 't1'");
      expect(rows.length).toBe(category === "kept" ? 1 : 0);
    }
    expect(await queueRows()).toEqual([]);
  });

  it("marks read: every message of the thread with its time kept monotone, and the thread", async () => {
    await seedThread({ threadId: "t1", labels: ["INBOX"], messages: [["m1", null], ["m2", NOW_MS + 5000], ["m3", 10]] });
    await seedThread({ threadId: "t2", messages: [["x1", 10]] });
    provider();

    await markThreadRead("a1", "t1", ["m1"], true);

    const messages = await (await getDb()).select<{ id: string; is_read: number; last_modified_at: number }>(
      "SELECT id, is_read, last_modified_at FROM messages ORDER BY id",
    );
    expect(messages).toEqual([
      { id: "m1", is_read: 1, last_modified_at: NOW_MS },
      { id: "m2", is_read: 1, last_modified_at: NOW_MS + 5000 },
      { id: "m3", is_read: 1, last_modified_at: NOW_MS },
      { id: "x1", is_read: 0, last_modified_at: 10 },
    ]);
    expect(await threadFlags("t1")).toEqual({ is_read: 1, is_starred: 0 });
    await markThreadRead("a1", "t1", [], false);
    expect(await threadFlags("t1")).toEqual({ is_read: 0, is_starred: 0 });
  });

  it("deletes for good: the thread row only", async () => {
    await seedThread({ threadId: "t1", labels: ["INBOX"], messages: [["m1", null]] });
    const p = provider();

    await permanentDeleteThread("a1", "t1", ["m1"]);

    expect(p.calls.map((c) => c.method)).toEqual(["permanentDelete"]);
    expect(await threadFlags("t1")).toBeUndefined();
    expect(await labelsOf("t1")).toEqual(["INBOX"]);
  });

  it("archives offline: queued, one due row, INBOX gone, the server not called", async () => {
    await seedThread({ threadId: "t1", labels: ["INBOX"] });
    const p = provider();
    online = false;

    expect(await archiveThread("a1", "t1", ["m1"])).toEqual({ success: true, queued: true });

    expect(p.calls).toEqual([]);
    const rows = await queueRows();
    expect(rows.map((r) => [r.operation_type, r.resource_id, r.status, r.next_retry_at])).toEqual([["archive", "t1", "pending", null]]);
    expect(JSON.parse(rows[0]!.params)).toEqual({ threadId: "t1", messageIds: ["m1"] });
    expect(await labelsOf("t1")).toEqual([]);
  });

  it("marks read offline twice: two rows", async () => {
    await seedThread({ threadId: "t1", labels: ["INBOX"] });
    provider();
    online = false;

    await markThreadRead("a1", "t1", [], true);
    await markThreadRead("a1", "t1", [], true);

    expect((await queueRows()).map((r) => [r.operation_type, r.next_retry_at])).toEqual([
      ["markRead", null],
      ["markRead", null],
    ]);
  });

  it("holds a write-ahead row due in 90 s during the server call, and deletes it after", async () => {
    await seedThread({ threadId: "t1", labels: ["INBOX"] });
    const call = held();
    const p = provider({ archive: () => call.promise });

    const result = archiveThread("a1", "t1", ["m1"]);
    await vi.waitFor(() => expect(p.calls).toHaveLength(1));
    const during = await queueRows();
    call.resolve({ ok: 1 });

    expect(await result).toEqual({ success: true, data: { ok: 1 } });
    expect(during.map((r) => [r.operation_type, r.resource_id, r.status, r.next_retry_at])).toEqual([["archive", "t1", "pending", NOW_S + 90]]);
    expect(await queueRows()).toEqual([]);
  });

  interface FailureCase {
    label: string;
    labels: string[];
    run: () => Promise<EmailActionResult>;
    error: unknown;
    result: EmailActionResult;
    /** The queue afterwards: [type, next_retry_at] per row. */
    rows: Array<[string, number | null]>;
    after: string[];
    toast?: string;
    /** The thread's category before, and whether it is there afterwards. */
    category?: boolean;
  }

  const FAILURES: FailureCase[] = [
    {
      label: "an archive answered with 404 is done",
      labels: ["INBOX"],
      run: () => archiveThread("a1", "t1", []),
      error: "Graph API error 404: {\"error\":{\"code\":\"ErrorItemNotFound\"}}",
      result: { success: true },
      rows: [],
      after: [],
    },
    {
      label: "a refused archive is put back and says so",
      labels: ["INBOX"],
      run: () => archiveThread("a1", "t1", []),
      error: "Graph API error 400: {\"error\":{\"code\":\"ErrorInvalidRequest\"}}",
      result: { success: false, error: "Graph API error 400: {\"error\":{\"code\":\"ErrorInvalidRequest\"}}" },
      rows: [],
      after: ["INBOX"],
      toast: "The archive did not reach the server",
    },
    {
      label: "a refused archive from a folder's view puts the folder back, not the inbox",
      labels: ["folder-work", "L1"],
      run: () => archiveThread("a1", "t1", ["m1"], "folder-work"),
      error: "NO [NOPERM] Permission denied",
      result: { success: false, error: "NO [NOPERM] Permission denied" },
      rows: [],
      after: ["L1", "folder-work"],
      toast: "The archive did not reach the server",
    },
    {
      label: "a refused trash takes TRASH off and puts INBOX back, other labels kept",
      labels: ["INBOX", "L1"],
      run: () => trashThread("a1", "t1", ["m1"]),
      error: "Gmail API error: 400 bad",
      result: { success: false, error: "Gmail API error: 400 bad" },
      rows: [],
      after: ["INBOX", "L1"],
      toast: "The delete did not reach the server",
    },
    {
      label: "a refused spam marking is put back",
      labels: ["INBOX"],
      run: () => spamThread("a1", "t1", ["m1"], true),
      error: "Graph API error 400: no",
      result: { success: false, error: "Graph API error 400: no" },
      rows: [],
      after: ["INBOX"],
      toast: "The spam marking did not reach the server",
    },
    {
      label: "a refused move to a folder puts the labels and the category back",
      labels: ["INBOX", "L1"],
      run: () => moveThread("a1", "t1", ["m1"], "folder-work"),
      error: "Graph API error 400: no",
      result: { success: false, error: "Graph API error 400: no" },
      rows: [],
      after: ["INBOX", "L1"],
      toast: "The move did not reach the server",
      category: true,
    },
    {
      label: "a refused move to the inbox puts the thread back into the archive",
      labels: ["archive", "L1"],
      run: () => moveThread("a1", "t1", ["m1"], "INBOX"),
      error: "Graph API error 400: no",
      result: { success: false, error: "Graph API error 400: no" },
      rows: [],
      after: ["L1", "archive"],
      toast: "The move did not reach the server",
    },
    {
      label: "a direct move answered with 404 fails and is taken back",
      labels: ["INBOX"],
      run: () => moveThread("a1", "t1", [], "folder-gone"),
      error: new Error("Graph API error 404: folder"),
      result: { success: false, error: "Graph API error 404: folder" },
      rows: [],
      after: ["INBOX"],
      toast: "The move did not reach the server",
    },
    {
      label: "a refused login on an archive is waited out",
      labels: ["INBOX"],
      run: () => archiveThread("a1", "t1", []),
      error: "Login failed: [AUTHENTICATIONFAILED] Authentication failed.",
      result: { success: true, queued: true },
      rows: [["archive", null]],
      after: [],
    },
    {
      label: "a trash that timed out is queued on its write-ahead row",
      labels: ["INBOX"],
      run: () => trashThread("a1", "t1", []),
      error: "UID MOVE timed out after 30s — check your server settings or network connection",
      result: { success: true, queued: true },
      rows: [["trash", null]],
      after: ["TRASH"],
    },
    {
      label: "a star that met a server error is queued",
      labels: ["INBOX"],
      run: () => starThread("a1", "t1", [], true),
      error: "Gmail API error: 503 backend",
      result: { success: true, queued: true },
      rows: [["star", null]],
      after: ["INBOX", "STARRED"],
    },
    {
      label: "a refused login on a label change is final",
      labels: ["INBOX"],
      run: () => addThreadLabel("a1", "t1", "L1"),
      error: "XOAUTH2 authentication failed: invalid token",
      result: { success: false, error: "XOAUTH2 authentication failed: invalid token" },
      rows: [],
      after: ["INBOX", "L1"],
    },
  ];

  it.each(FAILURES)("$label", async ({ labels, run, error, result, rows, after, toast, category }) => {
    await seedThread({ threadId: "t1", labels, ...(category ? { category: "Updates" } : {}) });
    provider({
      archive: rejecting(error),
      trash: rejecting(error),
      moveToFolder: rejecting(error),
      star: rejecting(error),
      addLabel: rejecting(error),
      spam: rejecting(error),
    });

    expect(await run()).toEqual(result);

    expect((await queueRows()).map((r) => [r.operation_type, r.next_retry_at])).toEqual(rows);
    expect(await labelsOf("t1")).toEqual(after);
    expect(toastTitles()).toEqual(toast ? [toast] : []);
    if (toast) expect(toastHub.snapshot()[0]).toMatchObject({ kind: "error", body: "The mail is still where it was. Try again in a moment." });
    if (category) {
      const rows = await (await getDb()).select("SELECT category FROM thread_categories WHERE thread_id = 't1'");
      expect(rows).toEqual([{ category: "Updates" }]);
    }
  });

  it("puts a refused archive back into the list, forgets it as archived, and keeps a successful one archived", async () => {
    await seedThread({ threadId: "t1", labels: ["INBOX"] });
    await seedThread({ threadId: "t2", labels: ["INBOX"] });
    useThreadStore.getState().setThreads([listThread("t0"), listThread("t1"), listThread("t2")]);
    provider({ archive: (threadId: string) => (threadId === "t1" ? Promise.reject("NO [NOPERM] Permission denied") : Promise.resolve()) });

    expect(await archiveThread("a1", "t1", ["m1"])).toMatchObject({ success: false });
    expect(await archiveThread("a1", "t2", ["m2"])).toMatchObject({ success: true });

    expect(useThreadStore.getState().threads.map((t) => t.id)).toEqual(["t0", "t1"]);
    expect(getRecentlyArchivedThreadIds("a1")).toEqual(["t2"]);
    expect(await labelsOf("t1")).toEqual(["INBOX"]);
    expect(await labelsOf("t2")).toEqual([]);
    // The local change and the putting back of t1, then the local change of t2.
    expect(syncDone).toBe(3);
    expect(await queueRows()).toEqual([]);
  });

  it("replays a queued row through the provider without touching the database", async () => {
    await seedThread({ threadId: "t1", labels: ["INBOX"] });
    const p = provider();

    await executeQueuedAction("a1", "moveToFolder", { threadId: "t1", messageIds: ["m1"], folderPath: "L9" });

    expect(p.calls).toEqual([{ method: "moveToFolder", args: ["t1", ["m1"], "L9"] }]);
    expect(await labelsOf("t1")).toEqual(["INBOX"]);
    await expect(executeQueuedAction("a1", "moveToFolder", {})).resolves.toBeUndefined();
    provider({ archive: rejecting("Graph API error 500: x") });
    await expect(executeQueuedAction("a1", "archive", { threadId: "t1", messageIds: [] })).rejects.toBe("Graph API error 500: x");
    await expect(executeQueuedAction("a1", "snooze", {})).rejects.toThrow("Unknown email action: snooze");
  });
});

// ---------------------------------------------------------------------------------------------
// The cases that only the stand-in can stage, and those that need no database.

describe("email actions", () => {
  const host = useSqliteHost({ migrated: true });

  it("logs the call and its outcome, and no line carries the action's params", async () => {
    await seedThread({ threadId: "thread-0123456789abcdefghijXYZ", labels: ["INBOX"] });
    const raw = "U2VjcmV0IGJvZHkgb2YgdGhlIG1haWw";
    provider({ sendMessage: rejecting(`SMTP send error: 554 rejected ${"x".repeat(5)}`) });

    await archiveThread("a1", "thread-0123456789abcdefghijXYZ", ["m1", "m2"]);
    await sendEmail("a1", raw);
    provider({ sendMessage: rejecting("SMTP send error: permanent failure") });
    await sendEmail("a1", raw);

    expect(console_.lines.filter((l) => l.startsWith("[emailActions]"))).toEqual([
      "[emailActions] executeViaProvider: archive thread=3456789abcdefghijXYZ msgs=2",
      "[emailActions] archive succeeded",
      "[emailActions] executeViaProvider: sendMessage",
      `[emailActions] sendMessage failed (retryable) — queued: SMTP send error: 554 rejected xxxxx`,
      "[emailActions] executeViaProvider: sendMessage",
    ]);
    expect(errors).toEqual([["[emailActions] sendMessage failed permanently:", "SMTP send error: permanent failure"]]);
    const everything = JSON.stringify([console_.lines, errors]);
    expect(everything).not.toContain(raw);
    expect(await queueRows()).toHaveLength(1);
  });

  it("logs an archive answered with 404", async () => {
    await seedThread({ threadId: "t1", labels: ["INBOX"] });
    provider({ archive: rejecting({ status: 404, message: "gone" }) });

    await archiveThread("a1", "t1", []);

    expect(console_.lines).toContain("[emailActions] archive → 404 (already processed server-side)");
  });

  it("flips the list's read and star flags at once, and back after a final failure", async () => {
    await seedThread({ threadId: "t1", labels: ["INBOX"] });
    useThreadStore.getState().setThreads([listThread("t1"), listThread("t2")]);
    const store = () => useThreadStore.getState().threadMap.get("t1");
    const readCall = held();
    const p = provider({ markRead: () => readCall.promise, star: rejecting("Graph API error 400: no") });

    const reading = markThreadRead("a1", "t1", [], true);
    expect(store()?.isRead).toBe(true);
    await vi.waitFor(() => expect(p.calls).toHaveLength(1));
    readCall.reject("Login failed: [AUTHENTICATIONFAILED] Authentication failed.");
    expect(await reading).toEqual({ success: false, error: "Login failed: [AUTHENTICATIONFAILED] Authentication failed." });
    expect(store()?.isRead).toBe(false);
    // The database keeps the change; only the list is set back.
    expect(await threadFlags("t1")).toMatchObject({ is_read: 1 });

    await starThread("a1", "t1", [], true);
    expect(store()?.isStarred).toBe(false);
    expect(await queueRows()).toEqual([]);
    expect(toastTitles()).toEqual([]);
  });

  it.each([
    { label: "the open thread's successor is opened", open: "t2", removed: "t2", next: "t3" },
    { label: "the last open thread's predecessor is opened", open: "t3", removed: "t3", next: "t2" },
    { label: "a thread that is not open opens nothing", open: "t1", removed: "t2", next: null },
  ])("takes a moved thread out of the list: $label", async ({ open, removed, next }) => {
    await seedThread({ threadId: removed, labels: ["INBOX"] });
    useThreadStore.getState().setThreads([listThread("t1"), listThread("t2"), listThread("t3")]);
    vi.mocked(getCurrentThreadId).mockReturnValue(open);
    provider();

    await trashThread("a1", removed, []);

    expect(useThreadStore.getState().threads.map((t) => t.id)).toEqual(["t1", "t2", "t3"].filter((id) => id !== removed));
    expect(vi.mocked(openThread).mock.calls).toEqual(next ? [[next]] : []);
  });

  it("fires sync-done after the local change, except during a bulk run", async () => {
    await seedThread({ threadId: "t1", labels: ["INBOX"] });
    await seedThread({ threadId: "t2", labels: ["INBOX"] });
    let labelsAtEvent: Promise<string[]> | null = null;
    const check = () => {
      labelsAtEvent ??= labelsOf("t1");
    };
    window.addEventListener("dariv-sync-done", check);
    provider();

    await archiveThread("a1", "t1", []);
    window.__darivBulkInProgress = true;
    await archiveThread("a1", "t2", []);
    window.removeEventListener("dariv-sync-done", check);

    expect(syncDone).toBe(1);
    expect(await labelsAtEvent).toEqual([]);
  });

  it("after a send: sync-done and a sync of the account that is not waited for; a failed send starts none", async () => {
    provider();
    const sync = held<void>();
    vi.mocked(triggerSync).mockReturnValue(sync.promise);

    expect(await sendEmail("a1", "UmF3")).toEqual({ success: true, data: { id: "sent-1" } });
    expect(vi.mocked(triggerSync).mock.calls).toEqual([[["a1"]]]);
    // One from the action, one for the sent copy.
    expect(syncDone).toBe(2);
    sync.reject(new Error("sync failed"));

    vi.mocked(triggerSync).mockClear().mockImplementation(() => {
      throw new Error("not ready");
    });
    window.__darivBulkInProgress = true;
    expect(await sendEmail("a1", "UmF3")).toMatchObject({ success: true });
    expect(syncDone).toBe(3);

    provider({ sendMessage: rejecting("SMTP send error: authentication failed: permanent error (535): 5.7.8 bad") });
    vi.mocked(triggerSync).mockClear();
    expect(await sendEmail("a1", "UmF3")).toMatchObject({ success: false });
    expect(triggerSync).not.toHaveBeenCalled();
  });

  it("keys a row by the thread, else the draft, else a fresh id", async () => {
    provider();
    online = false;

    await createDraft("a1", "UmF3", "t1");
    await createDraft("a1", "UmF3");
    await updateDraft("a1", "d1", "UmF3", "");
    await deleteDraft("a1", "d2");

    expect((await queueRows()).map((r) => [r.operation_type, r.resource_id, JSON.parse(r.params)])).toEqual([
      ["createDraft", "t1", { rawBase64Url: "UmF3", threadId: "t1" }],
      // op-1 is the first row's own id.
      ["createDraft", "op-2", { rawBase64Url: "UmF3" }],
      ["updateDraft", "d1", { draftId: "d1", rawBase64Url: "UmF3", threadId: "" }],
      ["deleteDraft", "d2", { draftId: "d2" }],
    ]);
  });

  it("treats an account without a provider as a final failure", async () => {
    await seedThread({ threadId: "t1", labels: ["INBOX"] });

    const result = await archiveThread("a1", "t1", []);

    expect(result.success).toBe(false);
    expect(await queueRows()).toEqual([]);
    expect(toastTitles()).toEqual(["The archive did not reach the server"]);
  });

  it("goes on to the server when the local change fails", async () => {
    await seedThread({ threadId: "t1", labels: ["INBOX"] });
    const p = provider({
      archive: async () => {
        // The row made it on its own; the change did not.
        expect((await queueRows()).map((r) => r.next_retry_at)).toEqual([NOW_S + 90]);
      },
    });
    // The change with its write-ahead row, then the change alone.
    host().failNext("db_execute_batch", "database is locked");
    host().failNext("db_execute_batch", "database is locked");

    expect(await archiveThread("a1", "t1", [])).toEqual({ success: true, data: undefined });

    expect(console_.lines).toContain("Local DB update failed: database is locked");
    expect(p.calls.map((c) => c.method)).toEqual(["archive"]);
    expect(await queueRows()).toEqual([]);
  });

  it("commits a move and its write-ahead row in one batch", async () => {
    await seedThread({ threadId: "t1", labels: ["INBOX"] });
    provider();
    const batches = () => host().calls.filter((c) => c.name === "db_execute_batch");
    const before = batches().length;

    await trashThread("a1", "t1", []);

    const statements = batches()[before]!.args.statements as Array<{ sql: string }>;
    expect(statements.map((st) => st.sql.split(" (")[0]!.split(" WHERE")[0])).toEqual([
      "DELETE FROM thread_labels",
      "INSERT OR IGNORE INTO thread_labels",
      "INSERT INTO pending_operations",
    ]);
  });

  describe("without a write-ahead row", () => {
    /** Every batch that adds a queue row fails, the first `times` times. */
    const failQueueInserts = (times: number) => {
      let left = times;
      host().before("db_execute_batch", (args) => {
        const statements = args.statements as Array<{ sql: string }>;
        if (left > 0 && statements.some((st) => st.sql.startsWith("INSERT INTO pending_operations"))) {
          left -= 1;
          throw "disk I/O error";
        }
      });
    };

    it.each([
      { label: "offline", offline: true, error: undefined },
      { label: "after a retryable failure", offline: false, error: "TCP connect to 127.0.0.1:1 failed: Connection refused" },
    ])("a move is queued due at once $label", async ({ offline, error }) => {
      await seedThread({ threadId: "t1", labels: ["INBOX"] });
      provider(error ? { archive: rejecting(error) } : {});
      online = !offline;
      failQueueInserts(2);

      expect(await archiveThread("a1", "t1", [])).toEqual({ success: true, queued: true });

      expect(console_.lines).toContain("[emailActions] write-ahead enqueue failed: disk I/O error");
      expect((await queueRows()).map((r) => [r.operation_type, r.next_retry_at])).toEqual([["archive", null]]);
    });

    it("a move that cannot be queued at all rejects instead of claiming it is", async () => {
      await seedThread({ threadId: "t1", labels: ["INBOX"] });
      provider();
      online = false;
      failQueueInserts(3);

      await expect(archiveThread("a1", "t1", [])).rejects.toBe("disk I/O error");
      expect(await queueRows()).toEqual([]);
      // The change itself went through on its own.
      expect(await labelsOf("t1")).toEqual([]);
    });

    it("a direct call still runs", async () => {
      await seedThread({ threadId: "t1", labels: ["INBOX"] });
      const p = provider();
      failQueueInserts(2);

      expect(await archiveThread("a1", "t1", [])).toMatchObject({ success: true });
      expect(p.calls.map((c) => c.method)).toEqual(["archive"]);
    });
  });

  it("shows the failure toasts in the user's language", async () => {
    await seedThread({ threadId: "t1", labels: ["INBOX"] });
    provider({ spam: rejecting("Graph API error 400: no") });
    i18n.activate("sv");

    await executeEmailAction("a1", { type: "spam", threadId: "t1", messageIds: [], isSpam: true });

    expect(toastHub.snapshot()[0]).toMatchObject({
      title: "Skräppostmarkeringen nådde inte servern",
      body: "Mejlet ligger kvar där det låg. Försök igen om en stund.",
    });
  });
});
