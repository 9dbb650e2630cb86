import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { i18n } from "../locales";
import { clearEmailProvidersForTests, setEmailProviderForTests } from "../services/emailProviders";
import { useUiStore } from "../stores/uiStore";
import { MIGRATED_PEERS, useDbPeer } from "../testing/dbPeers";
import { captureConsole, useSqliteHost } from "../testing/harness";
import { held, labelsOf, queueRows, scriptedProvider, seedThread, type ScriptedProvider } from "../testing/actionTestKit";
import { prewarmForTests } from "../core/db/database";
import { toastHub } from "../core/toastHub";
import { setQueueEnvironmentForTests } from "../core/queue/environment";
import { claimOperation, enqueuePendingOperation } from "../core/queue/pendingOperations";
import {
  flushQueueNow,
  processQueue,
  queueProcessorIdleForTests,
  resetQueueProcessorForTests,
  startQueueProcessor,
  stopQueueProcessor,
} from "./queueProcessor";

const T0 = 1_750_000_000;
let nowMs = T0 * 1000;
let online = true;
captureConsole();
let errors: unknown[][] = [];

beforeEach(() => {
  nowMs = T0 * 1000;
  online = true;
  setQueueEnvironmentForTests({ now: () => nowMs, isOnline: () => online });
  clearEmailProvidersForTests();
  resetQueueProcessorForTests();
  toastHub.clear();
  i18n.activate("en");
  useUiStore.setState({ pendingOpsCount: 0 });
  errors = [];
  vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => void errors.push(args));
});

afterEach(async () => {
  resetQueueProcessorForTests();
  setQueueEnvironmentForTests(null);
});

const advance = (seconds: number) => {
  nowMs += seconds * 1000;
};

function provider(script: Parameters<typeof scriptedProvider>[0] = {}, accountId = "a1"): ScriptedProvider {
  const p = scriptedProvider(script);
  setEmailProviderForTests(accountId, p);
  return p;
}

const rejecting = (error: unknown) => () => Promise.reject(error);
const toastTitles = () => toastHub.snapshot().map((t) => t.title);

const archiveParams = { threadId: "t1", messageIds: ["m1"] };
const statusOf = async () => (await queueRows()).map((r) => [r.operation_type, r.status, r.retry_count, r.error_message]);

describe.each(MIGRATED_PEERS)("processQueue on %s", (_name, make) => {
  useDbPeer(make);

  it("replays due rows in order, deletes them and counts what is left", async () => {
    const p = provider();
    await enqueuePendingOperation("a1", "markRead", "t1", { threadId: "t1", messageIds: [], read: true });
    await enqueuePendingOperation("a1", "moveToFolder", "t2", { threadId: "t2", messageIds: ["m2"], folderPath: "L1" });
    await enqueuePendingOperation("a1", "archive", "t3", archiveParams, { initialDelaySec: 90 });

    await processQueue();

    expect(p.calls).toEqual([
      { method: "markRead", args: ["t1", [], true] },
      { method: "moveToFolder", args: ["t2", ["m2"], "L1"] },
    ]);
    expect((await queueRows()).map((r) => r.operation_type)).toEqual(["archive"]);
    expect(useUiStore.getState().pendingOpsCount).toBe(1);

    advance(90);
    await processQueue();
    expect(p.calls.map((c) => c.method)).toEqual(["markRead", "moveToFolder", "archive"]);
    expect(await queueRows()).toEqual([]);
    expect(useUiStore.getState().pendingOpsCount).toBe(0);
  });

  it("waits 60, 300, 900 and then 3600 s between retryable failures and fails the row at the tenth", async () => {
    const p = provider({ archive: rejecting("UID MOVE timed out after 30s — check your server settings or network connection") });
    // Archived here: no label left.
    await seedThread({ threadId: "t1", labels: [] });
    await enqueuePendingOperation("a1", "archive", "t1", archiveParams);
    const waits = [60, 300, 900, 3600, 3600, 3600, 3600, 3600, 3600];

    await processQueue();
    for (const [i, wait] of waits.entries()) {
      expect(await statusOf()).toEqual([["archive", "pending", i + 1, "UID MOVE timed out after 30s — check your server settings or network connection"]]);
      advance(wait - 1);
      await processQueue();
      expect(p.calls).toHaveLength(i + 1);
      advance(1);
      await processQueue();
      expect(p.calls).toHaveLength(i + 2);
      if (i + 2 < 10) expect(await labelsOf("t1")).toEqual([]);
    }

    expect(await statusOf()).toEqual([["archive", "failed", 10, "UID MOVE timed out after 30s — check your server settings or network connection"]]);
    expect(toastTitles()).toEqual(["An archive could not be completed"]);
    expect(toastHub.snapshot()[0]).toMatchObject({
      kind: "error",
      body: "The server refused repeatedly. The mail is back where it was, try again later.",
    });
    expect(await labelsOf("t1")).toEqual(["INBOX"]);
    advance(100_000);
    await processQueue();
    expect(p.calls).toHaveLength(10);
  });

  interface ReplayCase {
    label: string;
    type: string;
    params: Record<string, unknown>;
    error: unknown;
    /** status, retry_count, error_message; null when the row is gone */
    row: [string, number, string | null] | null;
    toast?: string;
    /** The thread's labels as the action left them here, and afterwards. */
    labels?: [string[], string[]];
    /** The toast says the thread is back (else that the next sync brings it). */
    back?: true;
  }

  const REPLAYS: ReplayCase[] = [
    {
      label: "a move answered with 404 is dropped silently",
      type: "moveToFolder",
      params: { ...archiveParams, folderPath: "gone" },
      error: "Graph API error 404: gone",
      row: null,
    },
    {
      label: "a trash answered ErrorItemNotFound is dropped",
      type: "trash",
      params: archiveParams,
      error: { message: "ErrorItemNotFound" },
      row: null,
    },
    {
      label: "a read mark answered with 404 fails",
      type: "markRead",
      params: { ...archiveParams, read: true },
      error: "Graph API error 404: gone",
      row: ["failed", 0, "Graph API error 404: gone"],
    },
    {
      label: "a refused spam marking fails with the give-up toast",
      type: "spam",
      params: { ...archiveParams, isSpam: true },
      error: "Graph API error 400: bad",
      row: ["failed", 0, "Graph API error 400: bad"],
      toast: "A spam marking could not be completed",
      labels: [["L1", "SPAM"], ["INBOX", "L1"]],
      back: true,
    },
    {
      label: "a refused archive from a folder's view puts the folder back",
      type: "archive",
      params: { ...archiveParams, fromLabel: "folder-work" },
      error: "NO [NOPERM] Permission denied",
      row: ["failed", 0, "NO [NOPERM] Permission denied"],
      toast: "An archive could not be completed",
      labels: [[], ["folder-work"]],
      back: true,
    },
    {
      label: "a refused trash takes TRASH off and puts INBOX back",
      type: "trash",
      params: archiveParams,
      error: "Gmail API error: 400 bad",
      row: ["failed", 0, "Gmail API error: 400 bad"],
      toast: "A delete could not be completed",
      labels: [["TRASH"], ["INBOX"]],
      back: true,
    },
    {
      label: "a refused permanent delete names a delete",
      type: "permanentDelete",
      params: archiveParams,
      error: "Gmail API error: 400 bad",
      row: ["failed", 0, "Gmail API error: 400 bad"],
      toast: "A delete could not be completed",
    },
    {
      label: "a refused move names a folder move",
      type: "moveToFolder",
      params: { ...archiveParams, folderPath: "x" },
      error: "Graph API error 400: bad",
      row: ["failed", 0, "Graph API error 400: bad"],
      toast: "A folder move could not be completed",
      labels: [["x"], ["INBOX"]],
      back: true,
    },
    {
      label: "a refused move to the inbox leaves the labels, not knowing where the thread was",
      type: "moveToFolder",
      params: { ...archiveParams, folderPath: "INBOX" },
      error: "Graph API error 400: bad",
      row: ["failed", 0, "Graph API error 400: bad"],
      toast: "A folder move could not be completed",
      labels: [["INBOX"], ["INBOX"]],
    },
    {
      label: "a refused login on a move is retried",
      type: "archive",
      params: archiveParams,
      error: "Login failed: [AUTHENTICATIONFAILED] Authentication failed.",
      row: ["pending", 1, "Login failed: [AUTHENTICATIONFAILED] Authentication failed."],
      labels: [[], []],
    },
    {
      label: "a refused login on a send fails",
      type: "sendMessage",
      params: { rawBase64Url: "UmF3" },
      error: "SMTP send error: authentication failed: permanent error (535): 5.7.8",
      row: ["failed", 0, "SMTP send error: authentication failed: permanent error (535): 5.7.8"],
    },
    {
      label: "a send that met a server error is retried",
      type: "sendMessage",
      params: { rawBase64Url: "UmF3" },
      error: "Graph API error 503: busy",
      row: ["pending", 1, "Graph API error 503: busy"],
    },
    {
      label: "an unknown operation fails",
      type: "snooze",
      params: archiveParams,
      error: null,
      row: ["failed", 0, "Unknown email action: snooze"],
    },
  ];

  it.each(REPLAYS)("$label", async ({ type, params, error, row, toast, labels, back }) => {
    const failing = rejecting(error);
    provider({ moveToFolder: failing, trash: failing, markRead: failing, spam: failing, permanentDelete: failing, archive: failing, sendMessage: failing });
    if (labels) await seedThread({ threadId: "t1", labels: labels[0] });
    await enqueuePendingOperation("a1", type, "t1", params);

    await processQueue();

    const rows = await queueRows();
    expect(rows.map((r) => [r.status, r.retry_count, r.error_message])).toEqual(row ? [row] : []);
    expect(toastTitles()).toEqual(toast ? [toast] : []);
    if (labels) expect(await labelsOf("t1")).toEqual(labels[1]);
    if (toast) {
      expect(toastHub.snapshot()[0]!.body).toBe(
        back
          ? "The server refused repeatedly. The mail is back where it was, try again later."
          : "The server refused repeatedly. The mail will reappear at the next sync, try again then.",
      );
    }
  });
});

describe("processQueue", () => {
  const host = useSqliteHost({ migrated: true });

  async function corruptParams(id: string): Promise<void> {
    const db = host().openDirect();
    db.prepare("UPDATE pending_operations SET params = ? WHERE id = ?").run('{"threadId": "t1", timed out', id);
    db.close();
  }

  it("fails a row whose params do not parse, whatever words the parser quotes", async () => {
    const p = provider();
    const id = await enqueuePendingOperation("a1", "archive", "t1", archiveParams);
    await corruptParams(id);

    await processQueue();

    expect(p.calls).toEqual([]);
    const [row] = await queueRows();
    expect(row).toMatchObject({ status: "failed", retry_count: 0 });
    expect(row!.error_message).toMatch(/^Unreadable params/);
    expect(toastTitles()).toEqual(["An archive could not be completed"]);
  });

  it("does nothing offline, and compacts before it replays", async () => {
    const p = provider();
    await enqueuePendingOperation("a1", "markRead", "t1", { ...archiveParams, read: true });
    await enqueuePendingOperation("a1", "markRead", "t1", { ...archiveParams, read: false });
    await enqueuePendingOperation("a1", "star", "t1", { ...archiveParams, starred: true });
    online = false;

    await processQueue();
    expect(await queueRows()).toHaveLength(3);

    online = true;
    await processQueue();
    expect(p.calls.map((c) => c.method)).toEqual(["star"]);
  });

  it("stops replaying when the machine goes offline half-way", async () => {
    const p = provider({
      markRead: async () => {
        online = false;
      },
    });
    await enqueuePendingOperation("a1", "markRead", "t1", { ...archiveParams, read: true });
    await enqueuePendingOperation("a1", "star", "t2", { ...archiveParams, starred: true });

    await processQueue();

    expect(p.calls.map((c) => c.method)).toEqual(["markRead"]);
    expect((await queueRows()).map((r) => [r.operation_type, r.status])).toEqual([["star", "pending"]]);
  });

  it("skips a row that another run claimed after the list was read", async () => {
    const p = provider();
    await enqueuePendingOperation("a1", "archive", "t1", archiveParams);
    const taken = await enqueuePendingOperation("a1", "archive", "t2", { ...archiveParams, threadId: "t2" });
    host().before("db_execute_batch", (args) => {
      const [statement] = args.statements as Array<{ sql: string; params: unknown[] }>;
      if (statement?.sql.includes("SET status = 'executing'") && statement.params[0] === taken) {
        const db = host().openDirect();
        db.prepare("UPDATE pending_operations SET status = 'executing' WHERE id = ?").run(taken);
        db.close();
      }
    });

    await processQueue();

    expect(p.calls.map((c) => c.args[0])).toEqual(["t1"]);
    expect((await queueRows()).map((r) => [r.id, r.status])).toEqual([[taken, "executing"]]);
  });

  it("replays no row twice when a flush meets a scheduled run", async () => {
    const first = held();
    const p = provider({ archive: () => (p.calls.length === 1 ? first.promise : Promise.resolve()) });
    for (const t of ["t1", "t2", "t3"]) await enqueuePendingOperation("a1", "archive", t, { ...archiveParams, threadId: t });

    startQueueProcessor();
    await vi.waitFor(() => expect(p.calls).toHaveLength(1));
    const flushed = flushQueueNow();
    const again = processQueue();
    first.resolve(undefined);
    await Promise.all([flushed, again]);

    expect(p.calls.map((c) => c.args[0])).toEqual(["t1", "t2", "t3"]);
    expect(await queueRows()).toEqual([]);
  });

  it("logs a flush that failed", async () => {
    await queueRows();
    await prewarmForTests();
    host().failNext("plugin:sql|select", "disk I/O error");

    await expect(flushQueueNow()).resolves.toBeUndefined();

    expect(errors).toEqual([["[QueueProcessor] flush failed:", "disk I/O error"]]);
  });
});

describe("the QueueProcessor job", () => {
  const host = useSqliteHost({ migrated: true });

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("returns interrupted rows at its first start before it replays, and fails an interrupted send", async () => {
    const p = provider();
    const archive = await enqueuePendingOperation("a1", "archive", "t1", archiveParams);
    const send = await enqueuePendingOperation("a1", "sendMessage", "t2", { rawBase64Url: "UmF3", threadId: "t2" });
    await claimOperation(archive);
    await claimOperation(send);

    startQueueProcessor();
    await vi.waitFor(() => expect(p.calls).toHaveLength(1));
    await queueProcessorIdleForTests();

    expect(p.calls.map((c) => c.method)).toEqual(["archive"]);
    expect((await queueRows()).map((r) => [r.operation_type, r.status, r.error_message])).toEqual([
      ["sendMessage", "failed", "Interrupted during send"],
    ]);
  });

  it("runs at once and every 30 s, once however often started, and not after stop", async () => {
    const p = provider();
    startQueueProcessor();
    startQueueProcessor();
    await queueProcessorIdleForTests();

    await enqueuePendingOperation("a1", "archive", "t1", archiveParams);
    vi.advanceTimersByTime(29_999);
    await queueProcessorIdleForTests();
    expect(p.calls).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await vi.waitFor(() => expect(p.calls).toHaveLength(1));
    await queueProcessorIdleForTests();

    stopQueueProcessor();
    stopQueueProcessor();
    await enqueuePendingOperation("a1", "archive", "t2", { ...archiveParams, threadId: "t2" });
    vi.advanceTimersByTime(120_000);
    await queueProcessorIdleForTests();
    expect(p.calls).toHaveLength(1);
    expect(host().count("plugin:sql|select")).toBeGreaterThan(0);
  });
});
