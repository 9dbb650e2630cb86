import { describe, expect, it } from "vitest";
import { useSqliteHost } from "../../testing/harness";
import { batchExecute } from "../db/batchExecute";
import { getDb } from "../db/database";
import {
  deleteAllThreadsForAccount,
  deleteLocalThread,
  deleteOrphanThreads,
  getMutedThreadIds,
  getThreadById,
  getThreadCount,
  getThreadLabelIds,
  getThreadsByIds,
  getUnreadInboxCount,
  muteThread,
  pinThread,
  setThreadLabels,
  toThread,
  unmuteThread,
  unpinThread,
  upsertThread,
  type ThreadListRow,
  type ThreadUpsert,
} from "./threads";

const host = useSqliteHost({ migrated: true });

const A = "acc";
const B = "other";

async function exec(sql: string, params: unknown[] = []): Promise<void> {
  await batchExecute([{ sql, params }]);
}

async function rows<T = Record<string, unknown>>(sql: string, params: unknown[] = []): Promise<T[]> {
  const db = await getDb();
  return db.select<T>(sql, params);
}

function threadUpsert(id: string, over: Partial<ThreadUpsert> = {}): ThreadUpsert {
  return {
    id,
    accountId: A,
    subject: `subject ${id}`,
    snippet: "snippet",
    lastMessageAt: 1_700_000_000_000,
    messageCount: 1,
    isRead: false,
    isStarred: false,
    isImportant: false,
    hasAttachments: false,
    ...over,
  };
}

/** Batches sent to the host since `from`, each as its statements. */
function batchesSince(from: number): Array<Array<{ sql: string; params: unknown[] }>> {
  return host()
    .calls.slice(from)
    .filter((c) => c.name === "db_execute_batch")
    .map((c) => c.args.statements as Array<{ sql: string; params: unknown[] }>);
}

describe("upsertThread", () => {
  it("updates what a sync knows and never the user's own columns", async () => {
    await upsertThread(threadUpsert("t", { isImportant: true }));
    expect((await rows("SELECT * FROM threads"))[0]).toMatchObject({
      is_important: 1,
      is_pinned: 0,
      is_muted: 0,
      is_snoozed: 0,
      snooze_until: null,
      threat_level: null,
    });

    const local = { is_pinned: 1, is_muted: 1, is_snoozed: 1, snooze_until: 9, snoozed_at: 8, snooze_returned_at: 7, threat_level: "high" };
    await exec(
      "UPDATE threads SET is_pinned = $1, is_muted = $2, is_snoozed = $3, snooze_until = $4, snoozed_at = $5, snooze_returned_at = $6, threat_level = $7",
      Object.values(local),
    );
    await upsertThread(
      threadUpsert("t", { subject: null, snippet: null, lastMessageAt: 5, messageCount: 3, isRead: true, isStarred: true, hasAttachments: true }),
    );
    expect((await rows("SELECT * FROM threads"))[0]).toMatchObject({
      ...local,
      subject: null,
      snippet: null,
      last_message_at: 5,
      message_count: 3,
      is_read: 1,
      is_starred: 1,
      is_important: 0,
      has_attachments: 1,
    });
  });
});

describe("setThreadLabels", () => {
  it("replaces the memberships in one batch of a delete and inserts of at most 300 rows", async () => {
    await setThreadLabels(A, "t", ["old"]);
    await setThreadLabels(B, "t", ["kept"]);
    const labels = Array.from({ length: 650 }, (_, i) => `L${i % 600}`);

    const from = host().calls.length;
    await setThreadLabels(A, "t", labels);

    const batches = batchesSince(from);
    expect(batches).toHaveLength(1);
    const [del, ...inserts] = batches[0] ?? [];
    expect(del).toEqual({ sql: "DELETE FROM thread_labels WHERE account_id = $1 AND thread_id = $2", params: [A, "t"] });
    expect(inserts.map((s) => s.params.length)).toEqual([900, 900, 150]);
    for (const s of inserts) expect(s.sql).toMatch(/^INSERT OR IGNORE INTO thread_labels \(account_id, thread_id, label_id\) VALUES \(\$1, \$2, \$3\), \(\$4, /);
    expect((await getThreadLabelIds(A, "t")).sort()).toEqual([...new Set(labels)].sort());
    expect(await getThreadLabelIds(B, "t")).toEqual(["kept"]);

    await setThreadLabels(A, "t", []);
    expect(await getThreadLabelIds(A, "t")).toEqual([]);
  });

  it("leaves the old memberships when the batch fails", async () => {
    await setThreadLabels(A, "t", ["INBOX", "Work"]);
    host().failNext("db_execute_batch", "SQL error: disk I/O error");
    await expect(setThreadLabels(A, "t", ["Archive"])).rejects.toBe("SQL error: disk I/O error");
    expect((await getThreadLabelIds(A, "t")).sort()).toEqual(["INBOX", "Work"]);
  });
});

describe("deleteOrphanThreads", () => {
  async function seedOrphans(): Promise<void> {
    for (const [account, id] of [
      [A, "orphan-1"],
      [A, "orphan-2"],
      [A, "kept"],
      [B, "orphan-b"],
    ] as const) {
      await upsertThread(threadUpsert(id, { accountId: account }));
      await setThreadLabels(account, id, ["INBOX"]);
      await exec("INSERT INTO thread_categories (account_id, thread_id, category) VALUES ($1, $2, 'Updates')", [account, id]);
    }
    await exec("INSERT INTO messages (id, account_id, thread_id, date) VALUES ('m', $1, 'kept', 1)", [A]);
  }

  it("answers 0 and writes nothing when every thread has a message", async () => {
    await upsertThread(threadUpsert("kept"));
    await exec("INSERT INTO messages (id, account_id, thread_id, date) VALUES ('m', $1, 'kept', 1)", [A]);
    const from = host().calls.length;
    expect(await deleteOrphanThreads(A)).toBe(0);
    expect(batchesSince(from)).toEqual([]);
  });

  it.each([
    ["", false],
    [", also when the categories cannot be deleted", true],
  ])("removes the account's threads without messages with their labels and categories%s", async (_label, categoriesFail) => {
    await seedOrphans();
    if (categoriesFail) {
      host().before("db_execute_batch", (args) => {
        const statements = args.statements as Array<{ sql: string }>;
        if (statements.some((s) => s.sql.startsWith("DELETE FROM thread_categories"))) throw "SQL error: database is locked";
      });
    }
    expect(await deleteOrphanThreads(A)).toBe(2);

    const byAccount = async (table: string) =>
      (await rows<{ key: string }>(`SELECT account_id || '/' || ${table === "threads" ? "id" : "thread_id"} AS key FROM ${table} ORDER BY 1`)).map(
        (r) => r.key,
      );
    expect(await byAccount("threads")).toEqual([`${A}/kept`, `${B}/orphan-b`]);
    expect(await byAccount("thread_labels")).toEqual([`${A}/kept`, `${B}/orphan-b`]);
    expect(await byAccount("thread_categories")).toEqual(
      categoriesFail ? [`${A}/kept`, `${A}/orphan-1`, `${A}/orphan-2`, `${B}/orphan-b`] : [`${A}/kept`, `${B}/orphan-b`],
    );
  });
});

describe("thread reads and flags", () => {
  it("answers an empty id list without asking the host", async () => {
    const from = host().calls.length;
    expect(await getThreadsByIds(A, [])).toEqual([]);
    expect(host().calls.length).toBe(from);
  });

  it("builds the list record with the thread's labels", async () => {
    await upsertThread(threadUpsert("t", { isRead: true, hasAttachments: true }));
    await setThreadLabels(A, "t", ["INBOX", "Work"]);
    await exec("INSERT INTO messages (id, account_id, thread_id, from_name, from_address, date) VALUES ('m', $1, 't', 'Ann', 'a@x.se', $2)", [
      A,
      1_700_000_000_000,
    ]);
    await pinThread(A, "t");
    const row = (await getThreadById(A, "t")) as ThreadListRow;
    const thread = await toThread(row);
    expect({ ...thread, labelIds: thread.labelIds.sort() }).toEqual({
      id: "t",
      accountId: A,
      subject: "subject t",
      snippet: "snippet",
      lastMessageAt: 1_700_000_000_000,
      messageCount: 1,
      isRead: true,
      isStarred: false,
      isPinned: true,
      isMuted: false,
      hasAttachments: true,
      labelIds: ["INBOX", "Work"],
      fromName: "Ann",
      fromAddress: "a@x.se",
    });
    expect((await toThread({ ...row, last_message_at: null })).lastMessageAt).toBe(0);
  });

  it("pins, mutes, counts and deletes", async () => {
    for (const [account, id, read] of [
      [A, "t1", false],
      [A, "t2", false],
      [A, "t3", true],
      [B, "t1", false],
    ] as const) {
      await upsertThread(threadUpsert(id, { accountId: account, isRead: read }));
      await setThreadLabels(account, id, id === "t2" ? ["Work"] : ["INBOX"]);
    }
    expect(await getThreadCount(A)).toBe(3);
    // Unread inbox threads of every account: A/t1 and B/t1.
    expect(await getUnreadInboxCount()).toBe(2);

    await muteThread(A, "t1");
    await muteThread(A, "t2");
    await unmuteThread(A, "t2");
    await pinThread(A, "t3");
    await unpinThread(A, "t3");
    expect(await getMutedThreadIds(A)).toEqual(new Set(["t1"]));
    expect(await getMutedThreadIds(B)).toEqual(new Set());
    expect(await rows("SELECT account_id, id FROM threads WHERE is_pinned = 1")).toEqual([]);

    await deleteLocalThread(A, "t1");
    expect(await getThreadCount(A)).toBe(2);
    // Only the row goes: its memberships are the caller's.
    expect(await getThreadLabelIds(A, "t1")).toEqual(["INBOX"]);
    await deleteAllThreadsForAccount(A);
    expect([await getThreadCount(A), await getThreadCount(B)]).toEqual([0, 1]);
  });
});
