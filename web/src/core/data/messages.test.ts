import { describe, expect, it, vi } from "vitest";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { batchExecute } from "../db/batchExecute";
import { getDb } from "../db/database";
import { indexContactsFromMessage } from "./contacts";
import {
  contactIndexingIdle,
  deleteAllMessagesForAccount,
  deleteMessage,
  getMessagesForThread,
  getRecentSentMessages,
  hasCorrespondedWith,
  updateMessageThreadIds,
  upsertMessage,
  type StoredMessage,
} from "./messages";

// The real indexer runs throughout; only the failure case replaces it once, since no database
// state makes it reject (it swallows each address's failure itself).
vi.mock(import("./contacts"), { spy: true });

const host = useSqliteHost({ migrated: true });
const log = captureConsole();

const A = "acc";
const B = "other";
const OWN = "me@own.se";
const DAY = 86_400_000;

async function rows<T = Record<string, unknown>>(sql: string, params: unknown[] = []): Promise<T[]> {
  const db = await getDb();
  return db.select<T>(sql, params);
}

function storedMessage(id: string, over: Partial<StoredMessage> = {}): StoredMessage {
  return {
    id,
    accountId: A,
    threadId: "t",
    fromAddress: "Sender@X.se",
    fromName: "Sender",
    toAddresses: `Me <${OWN}>`,
    ccAddresses: null,
    bccAddresses: null,
    replyTo: null,
    subject: "s",
    snippet: null,
    date: Date.now() - DAY,
    isRead: false,
    isStarred: false,
    bodyHtml: null,
    bodyText: null,
    rawSize: null,
    internalDate: null,
    ...over,
  };
}

const frequencies = async () =>
  Object.fromEntries((await rows<{ email: string; frequency: number }>("SELECT email, frequency FROM contacts")).map((r) => [r.email, r.frequency]));

describe("contact indexing after upsertMessage", () => {
  it("does not hold up the upsert, and counts a repeated upsert again", async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    let contactWrites = 0;
    host().before("db_execute_batch", async (args) => {
      if ((args.statements as Array<{ sql: string }>).some((s) => /INTO contacts/.test(s.sql))) {
        contactWrites += 1;
        await gate;
      }
    });

    await upsertMessage(storedMessage("m"));
    await upsertMessage(storedMessage("m"));
    expect(await rows("SELECT id FROM messages")).toEqual([{ id: "m" }]);
    await vi.waitFor(() => expect(contactWrites).toBeGreaterThan(0));
    expect(await frequencies()).toEqual({});

    release();
    await contactIndexingIdle();
    expect(await frequencies()).toEqual({ "sender@x.se": 2, [OWN]: 2 });
  });

  it("logs a failed indexing and still resolves", async () => {
    vi.mocked(indexContactsFromMessage).mockRejectedValueOnce(new Error("address book gone"));
    await upsertMessage(storedMessage("m"));
    await contactIndexingIdle();
    expect(log.lines).toContain("[upsertMessage] indexContactsFromMessage failed: address book gone");
    expect(vi.mocked(indexContactsFromMessage)).toHaveBeenCalledWith({
      fromAddress: "Sender@X.se",
      fromName: "Sender",
      toAddresses: `Me <${OWN}>`,
      ccAddresses: null,
      bccAddresses: null,
      replyTo: null,
    });
  });
});

describe("message moves and deletes", () => {
  it("moves messages to another thread in one batch of statements of at most 500 ids", async () => {
    const ids = Array.from({ length: 1001 }, (_, i) => `m${i}`);
    await batchExecute([
      {
        sql: `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
              INSERT INTO messages (id, account_id, thread_id, date) SELECT 'm' || i, $1, 'old', i FROM n`,
        params: [A],
      },
      { sql: "INSERT INTO messages (id, account_id, thread_id, date) VALUES ('m1', $1, 'old', 1)", params: [B] },
    ]);

    const from = host().calls.length;
    await updateMessageThreadIds(A, ids, "new");
    const batches = host()
      .calls.slice(from)
      .filter((c) => c.name === "db_execute_batch")
      .map((c) => c.args.statements as Array<{ sql: string; params: unknown[] }>);
    expect(batches.map((b) => b.map((s) => s.params.length))).toEqual([[502, 502, 3]]);
    expect(batches[0]?.[2]?.sql).toBe("UPDATE messages SET thread_id = $1 WHERE account_id = $2 AND id IN ($3)");
    expect(await rows("SELECT account_id, thread_id, COUNT(*) AS n FROM messages GROUP BY 1, 2 ORDER BY 1")).toEqual([
      { account_id: A, thread_id: "new", n: 1001 },
      { account_id: B, thread_id: "old", n: 1 },
    ]);

    const before = host().calls.length;
    await updateMessageThreadIds(A, [], "x");
    expect(host().calls.length).toBe(before);
  });

  it("lists a thread's messages oldest first and deletes one or all of an account's", async () => {
    for (const [account, id, date] of [
      [A, "late", 3],
      [A, "early", 1],
      [A, "middle", 2],
      [B, "early", 1],
    ] as const) {
      await upsertMessage(storedMessage(id, { accountId: account, date }));
    }
    expect((await getMessagesForThread(A, "t")).map((m) => m.id)).toEqual(["early", "middle", "late"]);
    await deleteMessage(A, "middle");
    expect((await getMessagesForThread(A, "t")).map((m) => m.id)).toEqual(["early", "late"]);
    await deleteAllMessagesForAccount(A);
    expect(await getMessagesForThread(A, "t")).toEqual([]);
    expect((await getMessagesForThread(B, "t")).map((m) => m.id)).toEqual(["early"]);
    await contactIndexingIdle();
  });
});

describe("sent mail", () => {
  it("picks the latest own messages with a body worth reading", async () => {
    const long = "x".repeat(51);
    for (const [id, from, body, date] of [
      ["old", OWN, long, 1],
      ["new", "ME@OWN.SE", long, 3],
      ["short", OWN, "x".repeat(50), 4],
      ["no-body", OWN, null, 5],
      ["received", "a@x.se", long, 6],
      ["mid", OWN, long, 2],
    ] as const) {
      await upsertMessage(storedMessage(id, { fromAddress: from, bodyText: body, date }));
    }
    expect((await getRecentSentMessages(A, OWN)).map((m) => m.id)).toEqual(["new", "mid", "old"]);
    expect((await getRecentSentMessages(A, "Me@Own.se", 2)).map((m) => m.id)).toEqual(["new", "mid"]);
    expect(await getRecentSentMessages(B, OWN)).toEqual([]);
    await contactIndexingIdle();
  });

  it.each<[string, string | null, boolean]>([
    ["a longer address that ends with it", "bob@x.se", false],
    ["the address itself, padded and in upper case", " Bob@X.se ", true],
    ["an address found in cc", "carol@x.se", true],
    ["an address found in bcc", "dave@x.se", true],
    ["an address written to only before the window", "old@x.se", false],
    ["an address only another account wrote to", "eve@x.se", false],
    ["an address that only wrote to us", "sender@x.se", false],
    ["null", null, false],
    ["an empty text", "  ", false],
    ["a text without @", "bob", false],
  ])("tells whether the own address wrote to %s", async (_label, other, expected) => {
    const now = Date.now();
    const sent: Array<[string, Partial<StoredMessage>]> = [
      ["jim", { fromAddress: OWN, toAddresses: "Jim Bob <jimbob@x.se>" }],
      ["cc", { fromAddress: "ME@own.se", toAddresses: "x@y.se", ccAddresses: "Carol <CAROL@x.se>" }],
      ["bcc", { fromAddress: OWN, toAddresses: null, bccAddresses: "dave@x.se, z@y.se" }],
      ["old", { fromAddress: OWN, toAddresses: "old@x.se", date: now - 400 * DAY }],
      ["in", { fromAddress: "sender@x.se", toAddresses: OWN }],
      ["b", { accountId: B, fromAddress: OWN, toAddresses: "eve@x.se" }],
    ];
    if (other?.trim().toLowerCase() === "bob@x.se" && expected) sent.push(["bob", { fromAddress: OWN, toAddresses: "bob@x.se" }]);
    for (const [id, fields] of sent) await upsertMessage(storedMessage(id, fields));
    await contactIndexingIdle();

    const from = host().calls.length;
    expect(await hasCorrespondedWith(A, OWN, other)).toBe(expected);
    const asked = host().calls.slice(from).some((c) => c.name === "plugin:sql|select");
    expect(asked).toBe(other !== null && other.includes("@"));
  });
});
