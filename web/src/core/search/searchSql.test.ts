import { afterEach, describe, expect, it } from "vitest";
import { batchExecute } from "../db/batchExecute";
import { getDb } from "../db/database";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { setSearchClockForTests } from "./clock";
import { parseSearchQuery } from "./searchQuery";
import {
  buildSearchSql,
  buildSmartFolderQuery,
  buildSmartFolderUnreadCountQuery,
  searchRowsToThreads,
  type SearchRow,
  type SearchSql,
} from "./searchSql";
import { messageRow, seed, type FixtureMessage } from "../../testing/searchTestPeers";
import { MIGRATED_PEERS, useDbPeer } from "../../testing/dbPeers";
import { useTimeZone } from "../../testing/timeZone";

captureConsole();

useTimeZone("Europe/Stockholm");
afterEach(() => setSearchClockForTests(null));

async function run<T = SearchRow>({ sql, params }: SearchSql): Promise<T[]> {
  return (await getDb()).select<T>(sql, params);
}

describe("buildSearchSql", () => {
  it("numbers the placeholders in the order the conditions are added, the limit last", () => {
    const parsed = parseSearchQuery("label:Work after:2024-01-02 before:2024-02-01 subject:s to:t from:f hello world");
    const { sql, params } = buildSearchSql(parsed, "acct", 7);
    expect(params).toEqual(['("hello" "world") OR "helloworld"*', "acct", "f", "t", "s", 1706742000000, 1704150000000, "Work", 7]);
    const order = [...sql.matchAll(/\$([0-9]+)/g)].map((m) => Number(m[1]));
    expect(order).toEqual([1, 2, 3, 3, 4, 5, 6, 7, 8, 9]);
    expect(sql).toMatch(/^SELECT DISTINCT m\.id as message_id, .*, m\.date, rank\nFROM messages_fts JOIN messages m ON m\.rowid = messages_fts\.rowid\nWHERE /);
    expect(sql).toMatch(/\nORDER BY rank\nLIMIT \$9$/);
  });

  it.each<[string, string | undefined, string]>([
    ["", undefined, "SELECT DISTINCT m.id as message_id, m.account_id, m.thread_id, m.subject, m.from_name, m.from_address, m.snippet, m.date, 0 as rank\nFROM messages m\nORDER BY m.date DESC\nLIMIT $1"],
    // Nothing the index could match: no full-text join, no rank order.
    ["* is:unread", "acct", "SELECT DISTINCT m.id as message_id, m.account_id, m.thread_id, m.subject, m.from_name, m.from_address, m.snippet, m.date, 0 as rank\nFROM messages m\nWHERE m.account_id = $1 AND m.is_read = 0\nORDER BY m.date DESC\nLIMIT $2"],
  ])("without free text %j orders by date", (query, account, expected) => {
    expect(buildSmartFolderQuery(query, account).sql).toBe(expected);
  });

  it("counts with the same conditions, forced unread, without order and limit", () => {
    expect(buildSmartFolderUnreadCountQuery("from:ann budget", "acct")).toEqual({
      sql:
        "SELECT COUNT(DISTINCT m.id) as count FROM messages_fts JOIN messages m ON m.rowid = messages_fts.rowid\n" +
        "WHERE messages_fts MATCH $1 AND m.account_id = $2 AND (m.from_address LIKE '%' || $3 || '%' OR m.from_name LIKE '%' || $3 || '%') AND m.is_read = 0",
      params: ['"budget"', "acct", "ann"],
    });
  });
});

describe("searchRowsToThreads", () => {
  useSqliteHost({ migrated: true });

  it("makes one thread of each thread's first row, with the thread's flags or none when it is gone", async () => {
    await batchExecute([
      {
        sql: "INSERT INTO threads (id, account_id, subject, last_message_at, message_count, is_read, is_starred, is_pinned, is_muted, has_attachments) VALUES ('t1', 'a', 'S', 5, 3, 1, 1, 1, 0, 1)",
        params: [],
      },
      { sql: "INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES ('a', 't1', 'INBOX'), ('a', 't1', 'work'), ('a', 'gone', 'INBOX')", params: [] },
    ]);
    const row = (message_id: string, thread_id: string, date: number): SearchRow => ({
      message_id,
      account_id: "a",
      thread_id,
      subject: `subject ${message_id}`,
      from_name: `name ${message_id}`,
      from_address: `${message_id}@x.test`,
      snippet: `snippet ${message_id}`,
      date,
      rank: 0,
    });
    const threads = await searchRowsToThreads([row("m1", "t1", 100), row("m2", "gone", 90), row("m3", "t1", 200)]);
    expect(threads.map((t) => ({ ...t, labelIds: [...t.labelIds].sort() }))).toEqual([
      {
        id: "t1",
        accountId: "a",
        subject: "subject m1",
        snippet: "snippet m1",
        lastMessageAt: 100,
        messageCount: 3,
        isRead: true,
        isStarred: true,
        isPinned: true,
        isMuted: false,
        hasAttachments: true,
        labelIds: ["INBOX", "work"],
        fromName: "name m1",
        fromAddress: "m1@x.test",
      },
      {
        id: "gone",
        accountId: "a",
        subject: "subject m2",
        snippet: "snippet m2",
        lastMessageAt: 90,
        messageCount: 1,
        isRead: false,
        isStarred: false,
        isPinned: false,
        isMuted: false,
        hasAttachments: false,
        labelIds: ["INBOX"],
        fromName: "name m2",
        fromAddress: "m2@x.test",
      },
    ]);
  });
});

// Saturday 15 June 2024, 12:00 in Stockholm; local midnight seven days before is 8 June 00:00 (+02:00).
const NOW = Date.parse("2024-06-15T10:00:00Z");
const WEEK_AGO_MIDNIGHT = Date.parse("2024-06-07T22:00:00Z");
const HOUR = 3_600_000;

const FOLDER_MAIL: FixtureMessage[] = [
  { id: "at-midnight", starred: true, date: WEEK_AGO_MIDNIGHT },
  { id: "just-after", starred: true, date: WEEK_AGO_MIDNIGHT + 1 },
  { id: "recent", starred: true, date: NOW - HOUR },
  { id: "recent-read", starred: true, read: true, date: NOW - 2 * HOUR },
  { id: "other-account", account: "b", starred: true, date: NOW - HOUR },
  { id: "not-starred", date: NOW - HOUR },
  { id: "f1", subject: "Faktura 1001", snippet: "faktura faktura", date: NOW - 5 * HOUR },
  { id: "f2", subject: "Re: möte", snippet: "och en faktura till", body: "lång text ".repeat(40), read: true, date: NOW - 4 * HOUR },
  { id: "f3", account: "b", subject: "Faktura", date: NOW - 3 * HOUR },
];

describe.each(MIGRATED_PEERS)("saved searches on %s", (_name, make) => {
  useDbPeer(make);

  it("lists and counts a folder over the account's mail, dates strictly after the day's midnight", async () => {
    setSearchClockForTests(() => NOW);
    await seed(FOLDER_MAIL.map(messageRow));
    const ids = async (search: SearchSql) => (await run(search)).map((r) => r.message_id);
    const count = async (search: SearchSql) => (await run<{ count: number }>(search))[0]?.count;

    const starredWeek = "is:starred after:__LAST_7_DAYS__";
    expect(await ids(buildSmartFolderQuery(starredWeek, "a"))).toEqual(["recent", "recent-read", "just-after"]);
    expect(await count(buildSmartFolderUnreadCountQuery(starredWeek, "a"))).toBe(2);
    expect(await count(buildSmartFolderUnreadCountQuery(starredWeek))).toBe(3);
    expect(await count(buildSmartFolderUnreadCountQuery("is:read", "a"))).toBe(0);
    expect(await ids(buildSmartFolderQuery(starredWeek, "a", 2))).toEqual(["recent", "recent-read"]);
  });

  it("finds free text through the index, best rank first, within the account", async () => {
    await seed(FOLDER_MAIL.map(messageRow));
    const rows = await run(buildSmartFolderQuery("faktura", "a"));
    expect(rows.map((r) => r.message_id)).toEqual(["f1", "f2"]);
    const [first, second] = rows.map((r) => r.rank) as [number, number];
    expect(first).toBeLessThan(second);
    expect((await run(buildSmartFolderQuery("faktura"))).map((r) => r.message_id).sort()).toEqual(["f1", "f2", "f3"]);
    expect((await run<{ count: number }>(buildSmartFolderUnreadCountQuery("faktura", "a")))[0]?.count).toBe(1);
  });
});
