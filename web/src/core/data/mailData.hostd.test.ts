/**
 * The thread lists, the message merge and the transaction road, run against the in-process
 * stand-in and against the real host (`dariv-hostd`, Debian's SQLite) with the same cases: the
 * list queries lean on INDEXED BY and on SQLite's handling of bare columns under GROUP BY, which
 * only the host's own SQLite can confirm.
 */
import { describe, expect, it } from "vitest";
import { batchExecute } from "../db/batchExecute";
import { getDb, withTransaction } from "../db/database";
import { MIGRATED_PEERS, useDbPeer } from "../../testing/dbPeers";
import { contactIndexingIdle, hasCorrespondedWith, upsertMessage, type DbMessage, type StoredMessage } from "./messages";
import {
  getArchivedThreads,
  getSnoozedThreads,
  getThreadById,
  getThreadsByIds,
  getThreadsForAccount,
  getThreadsForCategory,
  getThreadsSent,
  getUnreadInboxCount,
  pinThread,
  setThreadLabels,
  upsertThread,
  type ThreadListRow,
} from "./threads";

const A = "acc";
const OWN = "me@own.se";
const NOW = Date.now();
const MIN = 60_000;
const DAY = 86_400_000;

async function exec(sql: string, params: unknown[] = []): Promise<void> {
  await batchExecute([{ sql, params }]);
}

function storedMessage(id: string, threadId: string, over: Partial<StoredMessage> = {}): StoredMessage {
  return {
    id,
    accountId: A,
    threadId,
    fromAddress: "other@x.se",
    fromName: "Other",
    toAddresses: OWN,
    ccAddresses: null,
    bccAddresses: null,
    replyTo: null,
    subject: `subject ${id}`,
    snippet: `snippet ${id}`,
    date: NOW - DAY,
    isRead: false,
    isStarred: false,
    bodyHtml: null,
    bodyText: null,
    rawSize: null,
    internalDate: null,
    ...over,
  };
}

interface Seed {
  at?: number | null;
  count?: number;
  labels?: string[];
  /** messages as [date, sender, recipients]; default one from "other@x.se" at `at` */
  messages?: Array<[number, string, string | null]>;
}

/** A thread with its messages and memberships, written the way a sync writes it. */
async function seed(id: string, s: Seed = {}): Promise<void> {
  const at = s.at === undefined ? NOW - DAY : s.at;
  const messages = s.messages ?? [[at ?? NOW - DAY, "other@x.se", OWN]];
  await upsertThread({
    id,
    accountId: A,
    subject: `subject ${id}`,
    snippet: null,
    lastMessageAt: at,
    messageCount: s.count ?? messages.length,
    isRead: false,
    isStarred: false,
    isImportant: false,
    hasAttachments: false,
  });
  await setThreadLabels(A, id, s.labels ?? ["INBOX"]);
  for (const [i, [date, from, to]] of messages.entries()) {
    await upsertMessage(storedMessage(`${id}-m${i}`, id, { date, fromAddress: from, fromName: from.split("@")[0] ?? null, toAddresses: to }));
  }
}

const ids = (rows: ThreadListRow[]) => rows.map((r) => r.id);

async function messageRow(id: string): Promise<DbMessage | undefined> {
  const db = await getDb();
  return (await db.select<DbMessage>("SELECT * FROM messages WHERE account_id = $1 AND id = $2", [A, id]))[0];
}

describe.each(MIGRATED_PEERS)("mail data on %s", (_name, make) => {
  const current = useDbPeer(make, contactIndexingIdle);

  describe("thread lists", () => {
    it("leave out threads without a time or without messages, in every list", async () => {
      await seed("ok", { messages: [[NOW - DAY, OWN, "a@x.se"]] });
      await seed("no-messages", { count: 0, messages: [[NOW - DAY, OWN, "a@x.se"]] });
      await seed("time-zero", { at: 0, messages: [[NOW - DAY, OWN, "a@x.se"]] });
      await seed("time-null", { at: null, messages: [[NOW - DAY, OWN, "a@x.se"]] });
      const all = ["ok", "no-messages", "time-zero", "time-null"];

      expect(ids(await getThreadsForAccount(A, "INBOX"))).toEqual(["ok"]);
      expect(ids(await getThreadsForAccount(A))).toEqual(["ok"]);
      expect(ids(await getThreadsForCategory(A, "Primary"))).toEqual(["ok"]);
      expect(ids(await getThreadsSent(A, OWN))).toEqual(["ok"]);
      expect(ids(await getThreadsByIds(A, all))).toEqual(["ok"]);
      expect(await getThreadById(A, "time-null")).toBeNull();

      await exec("DELETE FROM thread_labels");
      expect(ids(await getArchivedThreads(A))).toEqual(["ok"]);
      await exec("UPDATE threads SET is_snoozed = 1, snooze_until = 1");
      expect(ids(await getSnoozedThreads(A))).toEqual(["ok"]);
    });

    it("put pinned threads first and a thread back from snooze by its return time, except in the archive", async () => {
      await seed("pinned-oldest", { at: NOW - 30 * DAY, labels: ["Work"] });
      await seed("recent", { at: NOW - 60 * MIN, labels: ["Work"] });
      await seed("woken", { at: NOW - 3 * DAY, labels: ["Work"] });
      await seed("older", { at: NOW - 2 * DAY, labels: ["Work"] });
      await pinThread(A, "pinned-oldest");
      await exec("UPDATE threads SET snooze_returned_at = $1 WHERE id = 'woken'", [NOW - MIN]);

      const expected = ["pinned-oldest", "woken", "recent", "older"];
      expect(ids(await getThreadsForAccount(A, "Work"))).toEqual(expected);
      expect(ids(await getThreadsForAccount(A))).toEqual(expected);
      expect(ids(await getArchivedThreads(A))).toEqual(["recent", "older", "woken", "pinned-oldest"]);
      // Paging follows the same order.
      expect(ids(await getThreadsForAccount(A, "Work", 2, 1))).toEqual(["woken", "recent"]);
    });

    it("count an inbox thread without a category as Primary and leave snoozed threads out of every category", async () => {
      await seed("uncategorised", { at: NOW - 1 * MIN });
      await seed("primary", { at: NOW - 2 * MIN });
      await seed("promo", { at: NOW - 3 * MIN });
      await seed("snoozed-uncategorised", { at: NOW - 4 * MIN });
      await seed("snoozed-promo", { at: NOW - 5 * MIN });
      await seed("archived-promo", { at: NOW - 6 * MIN, labels: [] });
      for (const [thread, category] of [
        ["primary", "Primary"],
        ["promo", "Promotions"],
        ["snoozed-promo", "Promotions"],
        ["archived-promo", "Promotions"],
      ]) {
        await exec("INSERT INTO thread_categories (account_id, thread_id, category) VALUES ($1, $2, $3)", [A, thread, category]);
      }
      await exec("UPDATE threads SET is_snoozed = 1 WHERE id LIKE 'snoozed-%'");

      expect(ids(await getThreadsForCategory(A, "Primary"))).toEqual(["uncategorised", "primary"]);
      expect(ids(await getThreadsForCategory(A, "Promotions"))).toEqual(["promo"]);
      expect(ids(await getThreadsForCategory(A, "Social"))).toEqual([]);
      // The label list itself keeps snoozed threads.
      expect(ids(await getThreadsForAccount(A, "INBOX"))).toHaveLength(5);
    });

    it("list a thread once when two of its messages carry its last activity time", async () => {
      const at = NOW - DAY;
      await seed("twin", { at, messages: [[at, OWN, "a@x.se"], [at, OWN, "b@x.se"]] });
      await seed("single", { at: at - DAY, messages: [[at - DAY, OWN, "c@x.se"]] });

      const lists: Array<[string, () => Promise<ThreadListRow[]>]> = [
        ["label", () => getThreadsForAccount(A, "INBOX")],
        ["account", () => getThreadsForAccount(A)],
        ["Primary", () => getThreadsForCategory(A, "Primary")],
        ["by ids", () => getThreadsByIds(A, ["twin", "single"])],
        ["sent", () => getThreadsSent(A, OWN)],
      ];
      for (const [name, list] of lists) expect([name, ids(await list())]).toEqual([name, ["twin", "single"]]);
      await exec("DELETE FROM thread_labels");
      expect(ids(await getArchivedThreads(A))).toEqual(["twin", "single"]);
      await exec("UPDATE threads SET is_snoozed = 1, snooze_until = last_message_at");
      expect(ids(await getSnoozedThreads(A))).toEqual(["single", "twin"]);
    });

    it("show the sender of the last message, or of the latest one when none carries the thread's time", async () => {
      await seed("t", { at: NOW - DAY, messages: [[NOW - 2 * DAY, "old@x.se", OWN], [NOW - DAY, "new@x.se", OWN]] });
      await seed("drifted", { at: NOW - 1.5 * DAY, messages: [[NOW - 3 * DAY, "first@x.se", OWN], [NOW - 2 * DAY, "latest@x.se", OWN]] });
      const rows = await getThreadsByIds(A, ["t", "drifted"]);
      expect(rows.map((r) => [r.id, r.from_name, r.from_address])).toEqual([
        ["t", "new", "new@x.se"],
        ["drifted", "latest", "latest@x.se"],
      ]);
    });

    it.each<[string, string | null, string, string]>([
      ["a display name, then a bare address", "Ann Bo <a@x.se>, b@y.se", "Ann Bo", "a@x.se"],
      ["a bare address", "b@y.se", "b@y.se", "b@y.se"],
      ["a quoted name", '"Bo, Ann" <a@x.se>', '"Bo, Ann"', "a@x.se"],
      ["an unclosed bracket", "Ann <a@x.se", "Ann", "Ann <a@x.se"],
      ["a stray > before the bracket", "a>b <c@x.se>", "a>b", "c@x.se"],
      ["no recipients", null, "", ""],
    ])("show the recipient as the party of a sent thread: %s", async (_label, sentTo, fromName, fromAddress) => {
      await seed("t", { messages: [[NOW - DAY, "ME@own.se", sentTo]] });
      const [row] = await getThreadsSent(A, OWN);
      expect(row).toMatchObject({ id: "t", sent_to: sentTo, from_name: fromName, from_address: fromAddress, sent_date: NOW - DAY });
    });

    it("order sent threads by the newest own message, whatever came after it", async () => {
      await seed("replied-to", {
        at: NOW - MIN,
        messages: [[NOW - 3 * DAY, OWN, "first <f@x.se>"], [NOW - 2 * DAY, OWN, "second <s@x.se>"], [NOW - MIN, "s@x.se", OWN]],
      });
      await seed("later", { at: NOW - DAY, messages: [[NOW - DAY, OWN, "l@x.se"]] });
      await seed("received", { at: NOW, messages: [[NOW, "x@x.se", OWN]] });
      await pinThread(A, "replied-to");

      const rows = await getThreadsSent(A, OWN);
      expect(rows.map((r) => [r.id, r.from_address])).toEqual([
        ["later", "l@x.se"],
        ["replied-to", "s@x.se"],
      ]);
      expect(ids(await getThreadsSent(A, OWN, 1, 1))).toEqual(["replied-to"]);
    });

    it("answer every page of a dense and of a sparse label, of each category and of the account as one sort of the whole list", async () => {
      // 300 threads of this account and 60 of another: shared times, pins, snoozes, returns from
      // snooze, threads that are never listed, twin messages at the thread's time and threads
      // whose time no message carries.
      const statements: Array<{ sql: string; params: unknown[] }> = [];
      const add = (sql: string, ...params: unknown[]) => statements.push({ sql, params });
      for (let n = 0; n < 360; n += 1) {
        const account = n < 300 ? A : "other-account";
        const id = `t${n}`;
        const at = n % 41 === 0 ? null : NOW - (n % 97) * MIN;
        add(
          `INSERT INTO threads (id, account_id, subject, last_message_at, message_count, is_pinned, is_snoozed, snooze_returned_at)
           VALUES ($1, $2, $3, $4, $5, $6, $7, $8)`,
          id, account, `subject ${id}`, at, n % 53 === 0 ? 0 : 2, n % 29 === 0 ? 1 : 0, n % 11 === 0 ? 1 : 0,
          n % 13 === 0 ? NOW - (n % 7) * MIN : null,
        );
        if (n % 5 < 3) add("INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES ($1, $2, 'INBOX')", account, id);
        if (n % 31 === 0) add("INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES ($1, $2, 'Sparse')", account, id);
        if (n % 4 > 0) {
          add("INSERT INTO thread_categories (account_id, thread_id, category) VALUES ($1, $2, $3)", account, id, ["Primary", "Updates", "Social"][n % 4 - 1]);
        }
        const date = n % 17 === 0 || at === null ? (at ?? NOW) - DAY : at;
        for (const k of n % 19 === 0 ? [0, 1] : [0]) {
          add(
            "INSERT INTO messages (id, account_id, thread_id, from_address, from_name, date) VALUES ($1, $2, $3, $4, $5, $6)",
            `${id}-m${k}`, account, id, `s${n}-${k}@x.se`, `S${n}`, date,
          );
        }
      }
      await batchExecute(statements);

      const db = await getDb();
      const order = "ORDER BY t.is_pinned DESC, MAX(t.last_message_at, COALESCE(t.snooze_returned_at, 0)) DESC, t.id";
      const whole = (where: string, params: unknown[]) =>
        db.select<ThreadListRow>(
          `SELECT t.*, COALESCE(m.from_name, mf.from_name) as from_name, COALESCE(m.from_address, mf.from_address) as from_address
           FROM threads t
           LEFT JOIN messages m ON m.account_id = t.account_id AND m.thread_id = t.id AND m.date = t.last_message_at
           LEFT JOIN messages mf ON mf.account_id = t.account_id AND mf.thread_id = t.id
             AND mf.rowid = (SELECT rowid FROM messages WHERE account_id = t.account_id AND thread_id = t.id ORDER BY date DESC LIMIT 1)
           WHERE t.account_id = $1 AND t.last_message_at IS NOT NULL AND t.last_message_at > 0 AND t.message_count > 0 AND ${where}
           GROUP BY t.account_id, t.id ${order}`,
          [A, ...params],
        );
      const inInbox = "EXISTS (SELECT 1 FROM thread_labels tl WHERE tl.account_id = t.account_id AND tl.thread_id = t.id AND tl.label_id = 'INBOX')";
      const category = "(SELECT category FROM thread_categories tc WHERE tc.account_id = t.account_id AND tc.thread_id = t.id)";
      const lists: Array<[string, (limit: number, offset: number) => Promise<ThreadListRow[]>, Promise<ThreadListRow[]>]> = [
        ["INBOX", (l, o) => getThreadsForAccount(A, "INBOX", l, o), whole(inInbox, [])],
        ["Sparse", (l, o) => getThreadsForAccount(A, "Sparse", l, o), whole(inInbox.replace("'INBOX'", "'Sparse'"), [])],
        ["the account", (l, o) => getThreadsForAccount(A, null, l, o), whole("1", [])],
        ["Primary", (l, o) => getThreadsForCategory(A, "Primary", l, o), whole(`${inInbox} AND t.is_snoozed = 0 AND COALESCE(${category}, 'Primary') = 'Primary'`, [])],
        ["Updates", (l, o) => getThreadsForCategory(A, "Updates", l, o), whole(`${inInbox} AND t.is_snoozed = 0 AND ${category} = $2`, ["Updates"])],
      ];
      for (const [name, list, expected] of lists) {
        const all = await expected;
        expect(all.length, name).toBeGreaterThan(5);
        expect([name, await list(1000, 0)]).toEqual([name, all]);
        for (const size of [1, 7, 50]) {
          for (let offset = 0; offset <= all.length; offset += size) {
            expect([name, size, offset, ids(await list(size, offset))]).toEqual([name, size, offset, ids(all.slice(offset, offset + size))]);
          }
        }
      }
    });

    it("name their indexes in the query plan", async () => {
      await seed("t", { messages: [[NOW - DAY, OWN, "a@x.se"]] });
      const cases: Array<[() => Promise<unknown>, string[]]> = [
        [() => getThreadsForAccount(A, "INBOX"), ["idx_threads_listed", "idx_thread_labels_account_label_thread"]],
        [() => getThreadsForAccount(A), ["idx_threads_listed"]],
        [() => getThreadsForCategory(A, "Primary"), ["idx_threads_listed", "idx_thread_labels_account_label_thread"]],
        [() => getThreadsForCategory(A, "Updates"), ["idx_threads_listed", "idx_thread_labels_account_label_thread"]],
        [() => getThreadsSent(A, OWN), ["idx_messages_sent_thread", "idx_messages_thread_date_desc"]],
        [() => getUnreadInboxCount(), ["idx_threads_unread"]],
        [() => hasCorrespondedWith(A, OWN, "a@x.se"), ["idx_messages_from_nocase"]],
      ];
      const db = await getDb();
      for (const [list, indexes] of cases) {
        const from = current().bridge.calls.length;
        await list();
        const select = current().bridge.calls.slice(from).find((c) => c.name === "plugin:sql|select");
        const { query, values } = select?.args as { query: string; values: unknown[] };
        const plan = (await db.select<{ detail: string }>(`EXPLAIN QUERY PLAN ${query}`, values)).map((r) => r.detail).join("\n");
        for (const index of indexes) expect(plan).toContain(`INDEX ${index}`);
      }
    });
  });

  describe("upsertMessage", () => {
    const stored: Partial<StoredMessage> = {
      bodyHtml: "<p>hi</p>",
      bodyText: "hi",
      messageIdHeader: "<m@x>",
      imapUid: 7,
      imapFolder: "INBOX",
      subject: "first",
      lastModifiedAt: 5_000,
    };
    it.each<[string, Partial<StoredMessage> | null, Partial<StoredMessage>, Partial<DbMessage>]>([
      [
        "an update without bodies or headers keeps them",
        stored,
        { subject: null, lastModifiedAt: 6_000 },
        { body_html: "<p>hi</p>", body_text: "hi", body_cached: 1, message_id_header: "<m@x>", imap_uid: 7, imap_folder: "INBOX", subject: null, last_modified_at: 6_000 },
      ],
      [
        "an empty HTML body on update counts as fetched",
        { bodyHtml: null, bodyText: null },
        { bodyHtml: "", bodyText: "" },
        { body_html: "", body_text: "", body_cached: 1 },
      ],
      ["an empty HTML body on insert does not", null, { bodyHtml: "" }, { body_html: "", body_cached: 0 }],
      ["an HTML body on insert does", null, { bodyHtml: "<b>x</b>" }, { body_html: "<b>x</b>", body_cached: 1 }],
      ["an empty header overwrites", stored, { messageIdHeader: "", imapFolder: "" }, { message_id_header: "", imap_folder: "" }],
      ["an older modification time is ignored", stored, { lastModifiedAt: 4_000 }, { last_modified_at: 5_000 }],
      ["a conflicting thread id is ignored", stored, { threadId: "elsewhere", isRead: true }, { thread_id: "t", is_read: 1 }],
      [
        "absent optional fields are stored as NULL",
        null,
        { lastModifiedAt: 1 },
        { list_unsubscribe: null, auth_results: null, message_id_header: null, imap_uid: null, last_modified_at: 1, is_starred: 0 },
      ],
    ])("%s", async (_label, first, second, expected) => {
      if (first) await upsertMessage(storedMessage("m", "t", first));
      await upsertMessage(storedMessage("m", "t", second));
      expect(await messageRow("m")).toMatchObject(expected);
    });

    it("stamps the current time when no modification time is given", async () => {
      await upsertMessage(storedMessage("m", "t"));
      expect((await messageRow("m"))?.last_modified_at).toBeGreaterThanOrEqual(NOW);
    });
  });

  it("sends a thread, its labels and its messages written in a transaction as one batch", async () => {
    const from = current().bridge.calls.length;
    await withTransaction(async (db) => {
      await upsertThread(
        { id: "t", accountId: A, subject: "s", snippet: null, lastMessageAt: NOW, messageCount: 2, isRead: false, isStarred: false, isImportant: false, hasAttachments: false },
        db,
      );
      await setThreadLabels(A, "t", ["INBOX", "Work"], db);
      await upsertMessage(storedMessage("m1", "t", { date: NOW - 1 }), db);
      await upsertMessage(storedMessage("m2", "t", { date: NOW }), db);
    });
    await contactIndexingIdle();
    const batches = current().bridge.calls
      .slice(from)
      .filter((c) => c.name === "db_execute_batch")
      .map((c) => (c.args as { statements: Array<{ sql: string }> }).statements)
      .filter((statements) => !statements.some((s) => /\bcontacts\b/.test(s.sql)));
    expect(batches.map((b) => b.length)).toEqual([5]);
    expect(ids(await getThreadsForAccount(A, "Work"))).toEqual(["t"]);
  });
});
