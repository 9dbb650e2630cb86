import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { MIGRATED_PEERS, useDbPeer } from "../../testing/dbPeers";
import { captureConsole } from "../../testing/harness";
import { getDb } from "../db/database";
import { setQueueEnvironmentForTests } from "./environment";
import {
  claimOperation,
  clearFailedOperations,
  clearOperationDelay,
  compactQueue,
  deleteOperation,
  enqueuePendingOperation,
  getFailedOpsCount,
  getPendingOperations,
  getPendingOpsCount,
  getPendingOpsForResource,
  incrementRetry,
  recoverInterruptedOperations,
  retryFailedOperations,
  updateOperationStatus,
  type DbPendingOperation,
} from "./pendingOperations";

const T0 = 1_750_000_000; // seconds
let nowMs = T0 * 1000;
let ids = 0;
captureConsole();

beforeEach(() => {
  nowMs = T0 * 1000 + 400; // whole seconds are rounded down
  ids = 0;
  setQueueEnvironmentForTests({ now: () => nowMs, randomId: () => `op-${String(++ids).padStart(3, "0")}` });
});
afterEach(() => setQueueEnvironmentForTests(null));

const advance = (seconds: number) => {
  nowMs += seconds * 1000;
};

async function rows(): Promise<DbPendingOperation[]> {
  return (await getDb()).select<DbPendingOperation>("SELECT * FROM pending_operations ORDER BY rowid");
}

async function row(id: string): Promise<DbPendingOperation | undefined> {
  return (await rows()).find((r) => r.id === id);
}

async function setColumns(id: string, sets: string): Promise<void> {
  await (await getDb()).execute(`UPDATE pending_operations SET ${sets} WHERE id = $1`, [id]);
}

describe.each(MIGRATED_PEERS)("the queue store on %s", (_name, make) => {
  useDbPeer(make);

  it("adds a row with its params as JSON, due at once or after its delay", async () => {
    const now = await enqueuePendingOperation("a1", "markRead", "t1", { threadId: "t1", messageIds: ["m1"], read: true });
    const later = await enqueuePendingOperation("a1", "archive", "t2", { threadId: "t2", messageIds: [] }, { initialDelaySec: 90 });
    const zero = await enqueuePendingOperation("a1", "star", "t3", { threadId: "t3", messageIds: [], starred: true }, { initialDelaySec: 0 });

    expect(await row(now)).toMatchObject({
      account_id: "a1",
      operation_type: "markRead",
      resource_id: "t1",
      status: "pending",
      retry_count: 0,
      max_retries: 10,
      next_retry_at: null,
      error_message: null,
    });
    expect(JSON.parse((await row(now))!.params)).toEqual({ threadId: "t1", messageIds: ["m1"], read: true });
    expect((await row(later))!.next_retry_at).toBe(T0 + 90);
    expect((await row(zero))!.next_retry_at).toBeNull();
  });

  it("leaves a delayed row out of the due list until its time, but counts it at once", async () => {
    const delayed = await enqueuePendingOperation("a1", "archive", "t1", { threadId: "t1", messageIds: [] }, { initialDelaySec: 90 });
    const due = await enqueuePendingOperation("a1", "markRead", "t2", { threadId: "t2", messageIds: [], read: true });

    expect((await getPendingOperations()).map((r) => r.id)).toEqual([due]);
    expect((await getPendingOpsForResource("a1", "t1")).map((r) => r.id)).toEqual([delayed]);
    expect(await getPendingOpsCount()).toBe(2);

    advance(89);
    expect((await getPendingOperations()).map((r) => r.id)).toEqual([due]);
    advance(1);
    expect((await getPendingOperations()).map((r) => r.id)).toEqual([delayed, due]);

    await clearOperationDelay(delayed);
    expect((await row(delayed))!.next_retry_at).toBeNull();
  });

  it("picks due rows oldest first, of one account when asked, up to the limit", async () => {
    // One second holds all of them: insertion order decides.
    for (const [account, thread] of [["a1", "t1"], ["a2", "t2"], ["a1", "t3"], ["a1", "t4"]] as const) {
      await enqueuePendingOperation(account, "markRead", thread, { threadId: thread, messageIds: [], read: true });
    }
    const failed = await enqueuePendingOperation("a1", "star", "t5", { threadId: "t5", messageIds: [], starred: true });
    await updateOperationStatus(failed, "failed", "boom");

    expect((await getPendingOperations()).map((r) => r.resource_id)).toEqual(["t1", "t2", "t3", "t4"]);
    expect((await getPendingOperations("a1")).map((r) => r.resource_id)).toEqual(["t1", "t3", "t4"]);
    expect((await getPendingOperations(undefined, 2)).map((r) => r.resource_id)).toEqual(["t1", "t2"]);
    expect((await getPendingOperations("a1", 1)).map((r) => r.resource_id)).toEqual(["t1"]);
    expect(await getPendingOpsCount("a1")).toBe(3);
    expect(await getFailedOpsCount()).toBe(1);
    expect(await getFailedOpsCount("a2")).toBe(0);
    expect(await row(failed)).toMatchObject({ status: "failed", error_message: "boom" });
  });

  it("claims a pending row once; a gone or claimed row is not claimed again", async () => {
    const id = await enqueuePendingOperation("a1", "archive", "t1", { threadId: "t1", messageIds: [] });

    expect(await claimOperation(id)).toBe(true);
    expect((await row(id))!.status).toBe("executing");
    expect(await claimOperation(id)).toBe(false);
    expect(await getPendingOpsCount()).toBe(0);

    await deleteOperation(id);
    expect(await claimOperation(id)).toBe(false);
    expect(await rows()).toEqual([]);
  });

  it.each([
    { retryCount: 0, answer: "scheduled", wait: 60 },
    { retryCount: 1, answer: "scheduled", wait: 300 },
    { retryCount: 2, answer: "scheduled", wait: 900 },
    { retryCount: 3, answer: "scheduled", wait: 3600 },
    { retryCount: 7, answer: "scheduled", wait: 3600 },
    { retryCount: 8, answer: "scheduled", wait: 3600 },
    { retryCount: 9, answer: "exhausted", wait: null },
  ])("counts a failed replay at retry_count $retryCount: $answer", async ({ retryCount, answer, wait }) => {
    const id = await enqueuePendingOperation("a1", "archive", "t1", { threadId: "t1", messageIds: [] });
    await setColumns(id, `retry_count = ${retryCount}`);

    expect(await incrementRetry(id)).toBe(answer);

    const after = (await row(id))!;
    expect(after.retry_count).toBe(retryCount + 1);
    if (wait === null) expect(after).toMatchObject({ status: "failed", next_retry_at: null });
    else expect(after).toMatchObject({ status: "pending", next_retry_at: T0 + wait });
  });

  it("answers exhausted for a row that is gone", async () => {
    expect(await incrementRetry("missing")).toBe("exhausted");
  });

  it("gives failed rows a fresh budget, due at once, or clears them; per account when asked", async () => {
    const a1 = await enqueuePendingOperation("a1", "archive", "t1", { threadId: "t1", messageIds: [] });
    const a2 = await enqueuePendingOperation("a2", "archive", "t2", { threadId: "t2", messageIds: [] });
    const pending = await enqueuePendingOperation("a1", "archive", "t3", { threadId: "t3", messageIds: [] }, { initialDelaySec: 90 });
    for (const id of [a1, a2]) {
      await setColumns(id, `retry_count = 10, next_retry_at = ${T0 + 3600}`);
      await updateOperationStatus(id, "failed", "Graph API error 400: bad");
    }

    await retryFailedOperations("a1");
    expect(await row(a1)).toMatchObject({ status: "pending", retry_count: 0, next_retry_at: null, error_message: null });
    expect((await row(a2))!.status).toBe("failed");
    expect((await getPendingOperations()).map((r) => r.id)).toEqual([a1]);

    await updateOperationStatus(a1, "failed", "again");
    await clearFailedOperations("a2");
    expect((await rows()).map((r) => r.id)).toEqual([a1, pending]);
    await clearFailedOperations();
    expect((await rows()).map((r) => r.id)).toEqual([pending]);
    expect((await row(pending))!.next_retry_at).toBe(T0 + 90);

    await updateOperationStatus(pending, "failed");
    await retryFailedOperations();
    expect(await row(pending)).toMatchObject({ status: "pending", next_retry_at: null });
  });

  it("puts rows interrupted in 'executing' back, and fails an interrupted send", async () => {
    const archive = await enqueuePendingOperation("a1", "archive", "t1", { threadId: "t1", messageIds: [] });
    const send = await enqueuePendingOperation("a1", "sendMessage", "t2", { rawBase64Url: "eA", threadId: "t2" });
    const idle = await enqueuePendingOperation("a1", "sendMessage", "t3", { rawBase64Url: "eA", threadId: "t3" });
    await claimOperation(archive);
    await claimOperation(send);

    expect(await recoverInterruptedOperations()).toBe(2);

    expect(await row(archive)).toMatchObject({ status: "pending", error_message: null });
    expect(await row(send)).toMatchObject({ status: "failed", error_message: "Interrupted during send" });
    expect(await row(idle)).toMatchObject({ status: "pending" });
    expect(await recoverInterruptedOperations()).toBe(0);
  });
});

// ---------------------------------------------------------------------------------------------
// Compaction

type Op = [type: string, resource: string, params: Record<string, unknown>];

const read = (resource: string, value: boolean): Op => ["markRead", resource, { threadId: resource, messageIds: [], read: value }];
const star = (resource: string, value: boolean): Op => ["star", resource, { threadId: resource, messageIds: [], starred: value }];
const label = (type: "addLabel" | "removeLabel", resource: string, labelId: string): Op => [type, resource, { threadId: resource, labelId }];
const move = (resource: string, folderPath: string): Op => ["moveToFolder", resource, { threadId: resource, messageIds: [], folderPath }];

interface CompactionCase {
  label: string;
  ops: Op[];
  /** Indexes into ops of the rows that stay. */
  kept: number[];
}

const COMPACTION: CompactionCase[] = [
  { label: "a read and an unread cancel", ops: [read("t1", true), read("t1", false)], kept: [] },
  { label: "read, unread, read keeps the third", ops: [read("t1", true), read("t1", false), read("t1", true)], kept: [2] },
  { label: "two reads stay", ops: [read("t1", true), read("t1", true)], kept: [0, 1] },
  { label: "a star and an unstar cancel, beside a read that stays", ops: [star("t1", true), read("t1", true), star("t1", false)], kept: [1] },
  { label: "an add and a later remove of a label cancel", ops: [label("addLabel", "t1", "L1"), label("removeLabel", "t1", "L1")], kept: [] },
  { label: "a remove and a later add of a label cancel", ops: [label("removeLabel", "t1", "L1"), label("addLabel", "t1", "L1")], kept: [] },
  { label: "another label's add stays", ops: [label("addLabel", "t1", "L2"), label("removeLabel", "t1", "L1")], kept: [0, 1] },
  {
    label: "one remove cancels one add only",
    ops: [label("addLabel", "t1", "L1"), label("removeLabel", "t1", "L1"), label("addLabel", "t1", "L1")],
    kept: [2],
  },
  { label: "three moves keep the newest", ops: [move("t1", "A"), move("t1", "B"), move("t1", "C")], kept: [2] },
  { label: "rows of two threads are never compacted together", ops: [read("t1", true), read("t2", false), move("t1", "A"), move("t2", "B")], kept: [0, 1, 2, 3] },
  { label: "params that do not parse take no part", ops: [read("t1", true), ["markRead", "t1", {}], read("t1", false)], kept: [1] },
];

describe("compactQueue", () => {
  const peer = useDbPeer(MIGRATED_PEERS[0]![1]);

  it.each(COMPACTION)("$label", async ({ ops, kept }) => {
    const made: string[] = [];
    for (const [type, resource, params] of ops) made.push(await enqueuePendingOperation("a1", type, resource, params));
    // The unreadable row of its case: replaced after the fact, as only a damaged file holds one.
    const broken = ops.findIndex(([, , params]) => Object.keys(params).length === 0);
    if (broken >= 0) await setColumns(made[broken]!, "params = 'not json'");

    const deleted = await compactQueue();

    expect((await rows()).map((r) => r.id)).toEqual(kept.map((i) => made[i]));
    expect(deleted).toBe(ops.length - kept.length);
  });

  it("counts delayed rows, leaves other statuses and other accounts when asked for one", async () => {
    const writeAhead = await enqueuePendingOperation("a1", "moveToFolder", "t1", move("t1", "A")[2], { initialDelaySec: 90 });
    const newer = await enqueuePendingOperation("a1", "moveToFolder", "t1", move("t1", "B")[2]);
    const executing = await enqueuePendingOperation("a1", "markRead", "t2", read("t2", true)[2]);
    const opposite = await enqueuePendingOperation("a1", "markRead", "t2", read("t2", false)[2]);
    const otherAccount = [
      await enqueuePendingOperation("a2", "markRead", "t1", read("t1", true)[2]),
      await enqueuePendingOperation("a2", "markRead", "t1", read("t1", false)[2]),
    ];
    await claimOperation(executing);

    expect(await compactQueue("a1")).toBe(1);
    expect((await rows()).map((r) => r.id)).toEqual([newer, executing, opposite, ...otherAccount]);
    expect((await rows()).map((r) => r.id)).not.toContain(writeAhead);
  });

  it("sends no statement when nothing cancels", async () => {
    await enqueuePendingOperation("a1", "markRead", "t1", read("t1", true)[2]);
    const batches = () => peer().bridge.calls.filter((c) => c.name === "db_execute_batch").length;
    const before = batches();

    expect(await compactQueue()).toBe(0);
    expect(batches()).toBe(before);
  });
});
