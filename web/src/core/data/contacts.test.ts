import { describe, expect, it } from "vitest";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { withTransaction } from "../db/database";
import {
  addContact,
  addVipSender,
  backfillContactsFromMessages,
  deleteContact,
  getAllVipSenders,
  getContactByEmail,
  getContacts,
  getContactStats,
  getLatestAuthResults,
  getRecentAttachmentsFromContact,
  getRecentThreadsWithContact,
  getSameDomainContacts,
  getVipSenders,
  indexContactsFromMessage,
  isVipSender,
  recordContact,
  removeVipSender,
  searchContacts,
  searchSenders,
  setContactAvatar,
  setContactNotes,
  updateContactName,
} from "./contacts";

const host = useSqliteHost({ migrated: true });
const log = captureConsole();
const backfillLines = () => log.lines.filter((l) => l.startsWith("[backfillContactsFromMessages]"));

interface ContactRow {
  email: string;
  display_name: string | null;
  frequency: number;
  last_contacted_at: number | null;
  notes: string | null;
  avatar_url: string | null;
}

function direct<T>(fn: (db: ReturnType<ReturnType<typeof host>["openDirect"]>) => T): T {
  const db = host().openDirect();
  try {
    return fn(db);
  } finally {
    db.close();
  }
}

function contactRows(): ContactRow[] {
  return direct(
    (db) =>
      db
        .prepare("SELECT email, display_name, frequency, last_contacted_at, notes, avatar_url FROM contacts ORDER BY email")
        .all() as ContactRow[],
  );
}

interface MessageFixture {
  id: string;
  accountId?: string;
  threadId?: string;
  from?: unknown;
  fromName?: string | null;
  to?: string | null;
  cc?: string | null;
  date?: number;
  authResults?: string | null;
}

function insertMessages(messages: MessageFixture[]): void {
  direct((db) => {
    const insert = db.prepare(
      `INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, cc_addresses, date, auth_results)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    );
    db.transaction(() => {
      for (const m of messages)
        insert.run(m.id, m.accountId ?? "acc", m.threadId ?? m.id, m.from ?? null, m.fromName ?? null, m.to ?? null, m.cc ?? null, m.date ?? 1000, m.authResults ?? null);
    })();
  });
}

function insertContacts(count: number): void {
  direct((db) => {
    const insert = db.prepare("INSERT INTO contacts (id, email) VALUES (?, ?)");
    db.transaction(() => {
      for (let i = 0; i < count; i++) insert.run(`c${i}`, `known${i}@x.se`);
    })();
  });
}

describe("contacts", () => {
  const cases: Array<[string, () => Promise<void>]> = [
    ["one address in From and To (other case) counts once for the message", async () => {
      await indexContactsFromMessage({ fromAddress: "Ann@X.se", fromName: "Ann", toAddresses: "ann@x.se, Bob <bob@y.se>" });
      expect(contactRows()).toMatchObject([
        { email: "ann@x.se", display_name: "Ann", frequency: 1 },
        { email: "bob@y.se", display_name: "Bob", frequency: 1 },
      ]);
    }],
    ["upper case with a name, then bare lower case: one row, frequency 2, name kept", async () => {
      await indexContactsFromMessage({ toAddresses: "Ann Bo <ANN@X.SE>" });
      await indexContactsFromMessage({ ccAddresses: "ann@x.se" });
      expect(contactRows()).toMatchObject([{ email: "ann@x.se", display_name: "Ann Bo", frequency: 2 }]);
    }],
    ["the same message indexed twice counts its addresses twice", async () => {
      const fields = { fromAddress: "a@x.se", toAddresses: "b@y.se", replyTo: "a@x.se" };
      await indexContactsFromMessage(fields);
      await indexContactsFromMessage(fields);
      expect(contactRows().map((r) => [r.email, r.frequency])).toEqual([["a@x.se", 2], ["b@y.se", 2]]);
    }],
    ['"Doe, John" <j@x.se> is one contact named without the quotes', async () => {
      await indexContactsFromMessage({ toAddresses: '"Doe, John" <j@x.se>, k@x.se' });
      expect(contactRows()).toMatchObject([
        { email: "j@x.se", display_name: "Doe, John" },
        { email: "k@x.se", display_name: null },
      ]);
    }],
    ["an entry without @ (an empty group's name) records no contact", async () => {
      await indexContactsFromMessage({ toAddresses: "undisclosed-recipients:;", bccAddresses: "Nobody <nobody>" });
      expect(contactRows()).toEqual([]);
    }],
    ["backfill at 49 contacts runs", async () => {
      insertContacts(49);
      insertMessages([{ id: "m1", from: "new@x.se" }]);
      await expect(backfillContactsFromMessages()).resolves.toBe(1);
      expect(contactRows()).toHaveLength(50);
    }],
    ["backfill at 50 contacts answers 0 and writes nothing", async () => {
      insertContacts(50);
      insertMessages([{ id: "m1", from: "new@x.se" }]);
      await expect(backfillContactsFromMessages()).resolves.toBe(0);
      expect(host().count("db_execute_batch")).toBe(0);
      expect(backfillLines()).toEqual([]);
    }],
    ["setContactNotes with an empty text stores NULL", async () => {
      await addContact("a@x.se", null);
      await setContactNotes("A@X.se", "met at the fair");
      expect(contactRows()[0]?.notes).toBe("met at the fair");
      await setContactNotes("a@x.se", "");
      expect(contactRows()[0]?.notes).toBeNull();
    }],
    ['getContactStats ignores a sender stored as "A@X.se"', async () => {
      insertMessages([
        { id: "m1", from: "a@x.se", date: 5000 },
        { id: "m2", from: "a@x.se", date: 2000, accountId: "other" },
        { id: "m3", from: "A@X.se", date: 100 },
      ]);
      await expect(getContactStats(" A@x.SE")).resolves.toEqual({ emailCount: 2, firstEmail: 2000, lastEmail: 5000 });
      await expect(getContactStats("none@x.se")).resolves.toEqual({ emailCount: 0, firstEmail: null, lastEmail: null });
    }],
    ["getSameDomainContacts at a public webmail domain answers [] without a query", async () => {
      const mark = host().calls.length;
      await expect(getSameDomainContacts("Someone@GMAIL.com")).resolves.toEqual([]);
      await expect(getSameDomainContacts("no-at-sign")).resolves.toEqual([]);
      expect(host().calls.length).toBe(mark);
    }],
    ["addVipSender twice keeps one row; isVipSender in upper case answers true", async () => {
      await addVipSender("acc", "Boss@X.se", "The Boss");
      await addVipSender("acc", "boss@x.se", "Other name");
      expect(await getAllVipSenders("acc")).toMatchObject([{ email_address: "boss@x.se", display_name: "The Boss" }]);
      await expect(isVipSender("acc", "BOSS@X.SE")).resolves.toBe(true);
      await expect(isVipSender("other", "boss@x.se")).resolves.toBe(false);
    }],
  ];
  it.each(cases)("%s", async (_label, run) => {
    await run();
  });
});

describe("recording contacts", () => {
  it("never erases a stored name with a missing or blank one, and counts each occurrence", async () => {
    await recordContact(" Ann@X.se ", "Ann");
    await recordContact("ann@x.se", null);
    await indexContactsFromMessage({ fromAddress: "ann@x.se", fromName: "  " });
    await recordContact("ann@x.se", "Ann Bo");
    expect(contactRows()).toMatchObject([{ email: "ann@x.se", display_name: "Ann Bo", frequency: 4 }]);
    expect(contactRows()[0]?.last_contacted_at).toBeGreaterThan(0);
  });

  it("goes on with the next address when one cannot be recorded", async () => {
    host().failNext("db_execute_batch", "SQL error: disk I/O error");
    await expect(indexContactsFromMessage({ fromAddress: "a@x.se", toAddresses: "b@x.se" })).resolves.toBeUndefined();
    expect(contactRows().map((r) => r.email)).toEqual(["b@x.se"]);
  });

  it("adds by hand without counting an occurrence, and edits and deletes", async () => {
    await addContact("New@X.se", "New");
    await addContact("new@x.se", null);
    let [row] = contactRows();
    expect(row).toMatchObject({ email: "new@x.se", display_name: "New", frequency: 1, last_contacted_at: null });

    const id = (await getContactByEmail("NEW@x.se"))?.id as string;
    await updateContactName(id, "Renamed");
    await setContactAvatar("NEW@X.SE", "https://img/1");
    await setContactAvatar("nobody@x.se", "https://img/2");
    [row] = contactRows();
    expect(row).toMatchObject({ display_name: "Renamed", avatar_url: "https://img/1" });
    expect(contactRows()).toHaveLength(1);

    await deleteContact(id);
    await expect(getContactByEmail("new@x.se")).resolves.toBeNull();
  });

  it("joins a transaction's one batch when given its handle", async () => {
    const before = host().count("db_execute_batch");
    await withTransaction(async (db) => {
      await recordContact("a@x.se", "A", db);
      await addContact("b@x.se", null, db);
      await addVipSender("acc", "a@x.se", null, db);
      await setContactNotes("a@x.se", "n", db);
    });
    expect(host().count("db_execute_batch") - before).toBe(1);
    expect(contactRows().map((r) => [r.email, r.notes])).toEqual([["a@x.se", "n"], ["b@x.se", null]]);
  });
});

describe("backfillContactsFromMessages", () => {
  it("counts each address once per message, grows existing rows, and logs start and end", async () => {
    await recordContact("ann@x.se", "Ann");
    insertMessages([
      { id: "m1", from: "Ann@X.se", fromName: "Ann", to: '"Doe, John" <j@x.se>, ann@x.se' },
      { id: "m2", from: "j@x.se", to: "ann@x.se", cc: "group:;" },
      { id: "m3", from: "", to: "Carl <CARL@y.se>" },
    ]);
    await expect(backfillContactsFromMessages()).resolves.toBe(3);
    expect(contactRows()).toMatchObject([
      { email: "ann@x.se", display_name: "Ann", frequency: 3 },
      { email: "carl@y.se", display_name: "Carl", frequency: 1 },
      { email: "j@x.se", display_name: "Doe, John", frequency: 2 },
    ]);
    expect(backfillLines()).toEqual([
      "[backfillContactsFromMessages] starting — 1 contacts, 3 messages",
      "[backfillContactsFromMessages] done — 3 contacts indexed",
    ]);
  });

  it("logs a row that fails and goes on with the next", async () => {
    insertMessages([
      { id: "m1", from: Buffer.from("not text") },
      { id: "m2", from: "b@x.se" },
    ]);
    await expect(backfillContactsFromMessages()).resolves.toBe(1);
    expect(contactRows().map((r) => r.email)).toEqual(["b@x.se"]);
    expect(backfillLines().filter((l) => l.startsWith("[backfillContactsFromMessages] row failed:"))).toHaveLength(1);
  });

  it("reads a large store a page at a time and misses no message between pages", async () => {
    // A sender shared by every message, and one of its own for each: 1,203 messages span three pages.
    insertMessages(Array.from({ length: 1203 }, (_, i) => ({ id: `m${i}`, from: `s${i}@x.se`, to: "all@x.se" })));
    const reads = host().count("plugin:sql|select");
    await expect(backfillContactsFromMessages()).resolves.toBe(1204);
    expect(contactRows().find((r) => r.email === "all@x.se")).toMatchObject({ frequency: 1203 });
    expect(host().count("plugin:sql|select") - reads).toBeGreaterThan(3);
  });

  it("answers 0 without a message", async () => {
    await expect(backfillContactsFromMessages()).resolves.toBe(0);
    expect(backfillLines()).toEqual([]);
  });
});

describe("contact look-ups", () => {
  it("searches the book and the senders of every account", async () => {
    await addContact("zed@x.se", "Anna Z");
    await addContact("anna@y.se", null);
    await recordContact("anna@y.se", null);
    await addContact("bob@z.se", "Bob");
    expect((await searchContacts("anna")).map((c) => c.email)).toEqual(["anna@y.se", "zed@x.se"]);
    expect(await searchContacts("nobody")).toEqual([]);
    expect((await getContacts()).map((c) => c.email)).toEqual(["anna@y.se", "zed@x.se", "bob@z.se"]);
    expect((await getContacts(1, 1)).map((c) => c.email)).toEqual(["zed@x.se"]);

    insertMessages([
      { id: "m1", from: "Anna@Y.se", fromName: "Anna" },
      { id: "m2", from: "anna@y.se", fromName: "Anna Y", accountId: "other" },
      { id: "m3", from: "carl@y.se", fromName: "Carl (for Anna)" },
      { id: "m4", from: "", fromName: "Anna blank" },
    ]);
    expect(await searchSenders("anna")).toEqual([
      { email: "anna@y.se", display_name: "Anna Y", frequency: 2 },
      { email: "carl@y.se", display_name: "Carl (for Anna)", frequency: 1 },
    ]);
    expect(await searchSenders("anna", 1)).toHaveLength(1);
  });

  it("finds colleagues at the same domain, most frequent first, without the address itself", async () => {
    for (const [email, times] of [["me@corp.se", 1], ["a@corp.se", 1], ["b@corp.se", 3], ["c@other.se", 5], ["d@sub.corp.se", 9]] as const)
      for (let i = 0; i < times; i++) await recordContact(email, null);
    expect((await getSameDomainContacts("ME@corp.se")).map((c) => c.email)).toEqual(["b@corp.se", "a@corp.se"]);
    expect(await getSameDomainContacts("me@corp.se", 1)).toEqual([{ email: "b@corp.se", display_name: null, avatar_url: null }]);
  });

  it("reads the sender's threads, attachments and latest authentication results", async () => {
    insertMessages([
      { id: "m1", threadId: "t1", from: "a@x.se", date: 1000, authResults: "spf=pass" },
      { id: "m2", threadId: "t1", from: "a@x.se", date: 2000 },
      { id: "m3", threadId: "t2", from: "a@x.se", date: 3000, authResults: "dkim=fail" },
      { id: "m4", threadId: "t3", from: "A@x.se", date: 9000, authResults: "upper" },
    ]);
    direct((db) => {
      const thread = db.prepare("INSERT INTO threads (id, account_id, subject, last_message_at) VALUES (?, 'acc', ?, ?)");
      thread.run("t1", "First", 2000);
      thread.run("t2", "Second", 3000);
      thread.run("t3", "Upper", 9000);
      const att = db.prepare("INSERT INTO attachments (id, message_id, account_id, filename, mime_type, size, is_inline) VALUES (?, ?, 'acc', ?, 'x/y', 10, ?)");
      att.run("a1", "m1", "old.pdf", 0);
      att.run("a2", "m3", "new.pdf", 0);
      att.run("a3", "m3", "logo.png", 1);
      att.run("a4", "m2", null, 0);
      att.run("a5", "m4", "upper.pdf", 0);
    });
    expect(await getRecentThreadsWithContact("A@X.se")).toEqual([
      { thread_id: "t2", subject: "Second", last_message_at: 3000 },
      { thread_id: "t1", subject: "First", last_message_at: 2000 },
    ]);
    expect(await getRecentThreadsWithContact("a@x.se", 1)).toHaveLength(1);
    expect(await getRecentAttachmentsFromContact("a@x.se")).toEqual([
      { filename: "new.pdf", mime_type: "x/y", size: 10, date: 3000 },
      { filename: "old.pdf", mime_type: "x/y", size: 10, date: 1000 },
    ]);
    await expect(getLatestAuthResults("a@x.se")).resolves.toBe("dkim=fail");
    await expect(getLatestAuthResults("b@x.se")).resolves.toBeNull();
  });
});

describe("VIP senders", () => {
  it("lists, answers and removes per account", async () => {
    await addVipSender("acc", "zed@x.se", "Alpha");
    await addVipSender("acc", "Bob@X.se");
    await addVipSender("acc", "amy@x.se", "Alpha");
    await addVipSender("other", "carl@x.se");
    expect((await getAllVipSenders("acc")).map((v) => v.email_address)).toEqual(["bob@x.se", "amy@x.se", "zed@x.se"]);
    expect(await getVipSenders("acc")).toEqual(new Set(["bob@x.se", "amy@x.se", "zed@x.se"]));
    await removeVipSender("acc", "BOB@x.se");
    expect(await getVipSenders("acc")).toEqual(new Set(["amy@x.se", "zed@x.se"]));
    await expect(isVipSender("acc", "bob@x.se")).resolves.toBe(false);
    expect(await getVipSenders("nobody")).toEqual(new Set());
  });
});
