/**
 * Snoozing on a migrated database (the in-process stand-in and `dariv-hostd`), mirrored through
 * the real cloud client over a WebSocket to the in-process cloud peer.
 */
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { WebSocket as WsClient } from "ws";
import { batchExecute } from "../../core/db/batchExecute";
import { getDb } from "../../core/db/database";
import {
  readSnoozeOutbox,
  resetSnoozeForTests,
  runSnoozeCheck,
  snoozeClock,
  snoozeSettledForTests,
  snoozeThread,
  unsnoozeThread,
} from "../../core/snooze/snooze";
import { useCloudPeer, type CloudPeer } from "../../testing/cloudPeer";
import { MIGRATED_PEERS, useDbPeer } from "../../testing/dbPeers";
import { connect, resetCloudSocketForTests, type CloudSocketConstructor } from "./cloudSocket";
import { resetSnoozeSyncForTests, startSnoozeSync } from "./snoozeMirror";

const cloud = useCloudPeer();
const ACC = "acc";
const T0 = 1_750_000_000_000;

let peer: CloudPeer;
let now = T0;
let syncDone = 0;
const onSyncDone = () => (syncDone += 1);

async function settle(): Promise<void> {
  await snoozeSettledForTests();
}

afterEach(async () => {
  resetCloudSocketForTests(WsClient as unknown as CloudSocketConstructor);
  await settle();
  resetSnoozeForTests();
  resetSnoozeSyncForTests();
  snoozeClock.replace(null);
  window.removeEventListener("dariv-sync-done", onSyncDone);
});

/** A thread of the account with its labels and, optionally, a category and messages [from, date]. */
async function thread(id: string, labels: string[], opts: { category?: string; messages?: Array<[string, number]> } = {}): Promise<void> {
  const messages = opts.messages ?? [];
  const last = messages.reduce((m, [, d]) => Math.max(m, d), T0 - 86_400_000);
  await batchExecute([
    { sql: "INSERT INTO threads (id, account_id, subject, last_message_at, message_count) VALUES ($1, $2, 'Ämne', $3, $4)", params: [id, ACC, last, messages.length] },
    ...labels.map((l) => ({ sql: "INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES ($1, $2, $3)", params: [ACC, id, l] })),
    ...(opts.category ? [{ sql: "INSERT INTO thread_categories (account_id, thread_id, category) VALUES ($1, $2, $3)", params: [ACC, id, opts.category] }] : []),
    ...messages.map(([from, date], i) => ({
      sql: "INSERT INTO messages (id, account_id, thread_id, from_address, date) VALUES ($1, $2, $3, $4, $5)",
      params: [`${id}-m${i}`, ACC, id, from, date],
    })),
  ]);
}

async function addMessage(threadId: string, from: string, date: number): Promise<void> {
  await batchExecute([
    { sql: "INSERT INTO messages (id, account_id, thread_id, from_address, date) VALUES ($1, $2, $3, $4, $5)", params: [`${threadId}-${date}`, ACC, threadId, from, date] },
    { sql: "UPDATE threads SET last_message_at = $1 WHERE account_id = $2 AND id = $3", params: [date, ACC, threadId] },
  ]);
}

async function state(threadId: string) {
  const db = await getDb();
  const [row] = await db.select<{ is_snoozed: number; snooze_until: number | null; snoozed_at: number | null; snooze_returned_at: number | null }>(
    "SELECT is_snoozed, snooze_until, snoozed_at, snooze_returned_at FROM threads WHERE account_id = $1 AND id = $2",
    [ACC, threadId],
  );
  const labels = await db.select<{ label_id: string }>("SELECT label_id FROM thread_labels WHERE account_id = $1 AND thread_id = $2 ORDER BY label_id", [ACC, threadId]);
  return { ...row!, labels: labels.map((l) => l.label_id) };
}

const requestsOf = (...types: string[]) => peer.requests.filter((r) => types.includes(String(r.type))).map(({ request_id: _id, ...rest }) => rest);

/** Connects once the service is back. */
const reconnect = () => peer.reopen(connect);

describe.each(MIGRATED_PEERS)("snoozing on %s", (_name, make) => {
  useDbPeer(make);

  beforeEach(async () => {
    peer = cloud();
    peer.serveSnoozes();
    resetCloudSocketForTests(WsClient as unknown as CloudSocketConstructor);
    resetSnoozeForTests();
    resetSnoozeSyncForTests();
    now = T0;
    snoozeClock.replace({ now: () => now });
    syncDone = 0;
    window.addEventListener("dariv-sync-done", onSyncDone);
    await batchExecute([{ sql: "INSERT INTO accounts (id, email) VALUES ($1, 'me@dariv.se')", params: [ACC] }]);
  });

  it.each([
    ["milliseconds", 1_700_000_000_000],
    ["seconds", 1_700_000_000],
  ])("stores a wake time given in %s as seconds and mirrors it in milliseconds", async (_unit, wakeAt) => {
    await thread("t1", ["INBOX", "UNREAD"]);
    startSnoozeSync();
    await connect();
    await snoozeThread(ACC, "t1", wakeAt);
    await settle();
    expect(await state("t1")).toMatchObject({ is_snoozed: 1, snooze_until: 1_700_000_000, snoozed_at: T0, snooze_returned_at: null, labels: ["SNOOZED", "UNREAD"] });
    expect(requestsOf("snooze_set")).toEqual([{ type: "snooze_set", account_id: ACC, thread_id: "t1", wake_at: 1_700_000_000_000 }]);
    expect(readSnoozeOutbox()).toEqual([]);
  });

  it("wakes a thread whose time came, with 'INBOX' back unless it is in the trash, and tells the service", async () => {
    await thread("t1", ["INBOX"]);
    await thread("t2", ["INBOX"]);
    await thread("later", ["INBOX"]);
    startSnoozeSync();
    await connect();
    await snoozeThread(ACC, "t1", T0 + 60_000);
    await snoozeThread(ACC, "t2", T0 + 60_000);
    await snoozeThread(ACC, "later", T0 + 3_600_000);
    await batchExecute([{ sql: "INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES ($1, 't2', 'TRASH')", params: [ACC] }]);
    await settle();
    now = T0 + 60_000;
    await runSnoozeCheck();
    await settle();
    expect(await state("t1")).toMatchObject({ is_snoozed: 0, snooze_until: null, snooze_returned_at: now, labels: ["INBOX"] });
    expect(await state("t2")).toMatchObject({ is_snoozed: 0, labels: ["TRASH"] });
    expect(await state("later")).toMatchObject({ is_snoozed: 1, labels: ["SNOOZED"] });
    expect(syncDone).toBe(1);
    expect(requestsOf("snooze_cancel").map((r) => r.thread_id).sort()).toEqual(["t1", "t2"]);
    expect([...peer.snoozes.keys()]).toEqual([`${ACC}/later`]);
  });

  it("keeps the snooze after the user's own reply (any letter case) and wakes on anyone else's", async () => {
    await thread("own", ["INBOX"], { messages: [["ann@x.se", T0 - 1000]] });
    await thread("other", ["INBOX"], { messages: [["ann@x.se", T0 - 1000]] });
    await snoozeThread(ACC, "own", T0 + 86_400_000);
    await snoozeThread(ACC, "other", T0 + 86_400_000);
    await addMessage("own", "Me@Dariv.SE", T0 + 5000);
    await addMessage("other", "bo@y.se", T0 + 5000);
    now = T0 + 10_000;
    await runSnoozeCheck();
    expect(await state("own")).toMatchObject({ is_snoozed: 1, snoozed_at: T0 + 5000, labels: ["SNOOZED"] });
    expect(await state("other")).toMatchObject({ is_snoozed: 0, snooze_returned_at: now, labels: ["INBOX"] });
  });

  it("starts counting replies from the first run for a snooze without snoozed_at", async () => {
    await thread("t1", ["SNOOZED"], { messages: [["bo@y.se", T0 - 1000]] });
    await batchExecute([{ sql: "UPDATE threads SET is_snoozed = 1, snooze_until = $1 WHERE id = 't1'", params: [Math.floor(T0 / 1000) + 3600] }]);
    await runSnoozeCheck();
    expect(await state("t1")).toMatchObject({ is_snoozed: 1, snoozed_at: T0 });
  });

  it("keeps three changes made while the service is down, sends them in order once back, then compares", async () => {
    peer.refuseSessions = true;
    startSnoozeSync();
    await thread("t1", ["INBOX"]);
    await thread("t2", ["INBOX"]);
    await snoozeThread(ACC, "t1", T0 + 3_600_000);
    await snoozeThread(ACC, "t2", T0 + 3_600_000);
    await unsnoozeThread(ACC, "t1");
    await settle();
    expect(readSnoozeOutbox()).toEqual([
      { op: "set", accountId: ACC, threadId: "t1", wakeAt: T0 + 3_600_000 },
      { op: "set", accountId: ACC, threadId: "t2", wakeAt: T0 + 3_600_000 },
      { op: "cancel", accountId: ACC, threadId: "t1" },
    ]);
    expect(requestsOf("snooze_set", "snooze_cancel", "snooze_list")).toEqual([]);
    await reconnect();
    await peer.until(() => requestsOf("snooze_list").length === 1);
    await settle();
    expect(requestsOf("snooze_set", "snooze_cancel", "snooze_list").map((r) => [r.type, r.thread_id ?? r.account_id])).toEqual([
      ["snooze_set", "t1"],
      ["snooze_set", "t2"],
      ["snooze_cancel", "t1"],
      ["snooze_list", ACC],
    ]);
    expect(readSnoozeOutbox()).toEqual([]);
    expect(await state("t2")).toMatchObject({ is_snoozed: 1 });
  });

  it("does not compare with the service while a request waits in the outbox", async () => {
    peer.handle("snooze_set", ({ fail }) => {
      fail("busy");
      return null;
    });
    await thread("t1", ["INBOX"]);
    startSnoozeSync();
    await connect();
    await peer.until(() => requestsOf("snooze_list").length === 1);
    await snoozeThread(ACC, "t1", T0 + 3_600_000);
    await settle();
    peer.closeSessions();
    await reconnect();
    await peer.until(() => requestsOf("snooze_set").length === 2);
    await settle();
    // Only the comparison of the first connection, made while the outbox was empty.
    expect(requestsOf("snooze_list")).toHaveLength(1);
    expect(readSnoozeOutbox()).toHaveLength(1);
  });

  it("hydrates: wakes a local snooze the service does not list, takes over its own, and moves a changed time", async () => {
    await thread("gone", ["INBOX"]);
    await thread("moved", ["INBOX"]);
    await thread("remote", ["INBOX"]);
    await snoozeThread(ACC, "gone", T0 + 3_600_000);
    await snoozeThread(ACC, "moved", T0 + 3_600_000);
    peer.snoozes.set(`${ACC}/moved`, { account_id: ACC, thread_id: "moved", wake_at: T0 + 7_200_000 });
    peer.snoozes.set(`${ACC}/remote`, { account_id: ACC, thread_id: "remote", wake_at: T0 + 7_200_000 });
    // The two local snoozes were made before the mirror ran: their requests wait, and the
    // service's answer to them is dropped here so that only the list decides.
    localStorage.removeItem("dariv_snooze_outbox");
    now = T0 + 1000;
    startSnoozeSync();
    await connect();
    await peer.until(() => requestsOf("snooze_list").length === 1);
    await settle();
    expect(await state("gone")).toMatchObject({ is_snoozed: 0, snooze_returned_at: now, labels: ["INBOX"] });
    expect(await state("moved")).toMatchObject({ is_snoozed: 1, snooze_until: Math.floor((T0 + 7_200_000) / 1000) });
    expect(await state("remote")).toMatchObject({ is_snoozed: 1, snooze_until: Math.floor((T0 + 7_200_000) / 1000), labels: ["SNOOZED"] });
    expect(syncDone).toBe(1);
  });

  it("wakes on a pushed expiry and ignores one without a thread", async () => {
    await thread("t1", ["INBOX"]);
    startSnoozeSync();
    await connect();
    await snoozeThread(ACC, "t1", T0 + 3_600_000);
    await peer.until(() => requestsOf("snooze_list").length === 1);
    await settle();
    syncDone = 0;
    peer.expireSnooze({ account_id: ACC });
    peer.expireSnooze({ account_id: ACC, thread_id: "t1" });
    await new Promise<void>((resolve) => window.addEventListener("dariv-sync-done", () => resolve(), { once: true }));
    await settle();
    expect(await state("t1")).toMatchObject({ is_snoozed: 0, labels: ["INBOX"] });
    expect(syncDone).toBe(1);
  });

  it("puts a woken thread's labels right for three minutes when a sync writes the old ones back", async () => {
    await thread("cat", ["INBOX"], { category: "Updates" });
    await thread("plain", ["INBOX"]);
    await thread("archived", ["INBOX"], { category: "Updates" });
    for (const id of ["cat", "plain", "archived"]) await snoozeThread(ACC, id, T0 + 60_000);
    now = T0 + 60_000;
    await runSnoozeCheck();
    // A sync that had not seen the wake writes the snoozed state back; one thread was archived
    // on the IMAP server meanwhile.
    await batchExecute([
      ...["cat", "plain", "archived"].map((id) => ({ sql: "DELETE FROM thread_labels WHERE account_id = $1 AND thread_id = $2", params: [ACC, id] })),
      ...["cat", "plain", "archived"].map((id) => ({ sql: "INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES ($1, $2, 'SNOOZED')", params: [ACC, id] })),
      { sql: "INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES ($1, 'archived', 'archive')", params: [ACC] },
    ]);
    now = T0 + 60_000 + 179_000;
    await runSnoozeCheck();
    expect((await state("cat")).labels).toEqual(["INBOX"]);
    expect((await state("plain")).labels).toEqual([]);
    expect((await state("archived")).labels).toEqual(["archive"]);
    // Past the three minutes the guard is gone.
    await batchExecute([{ sql: "INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES ($1, 'plain', 'SNOOZED')", params: [ACC] }]);
    now = T0 + 60_000 + 181_000;
    await runSnoozeCheck();
    expect((await state("plain")).labels).toEqual(["SNOOZED"]);
  });
});
