/**
 * A database written by the previous release, holding mail, upgraded by the real host
 * (`dariv-hostd`, Debian's SQLite) ends the same as a new database that stored the same mail: the
 * same schema, the same full-text index and search answers, the same sender counts; and both keep
 * following later writes alike.
 */
import path from "node:path";
import Database from "better-sqlite3";
import { afterEach, describe, expect, it, vi } from "vitest";
import { backgroundSettledForTests } from "../backgroundWork";
import { searchSenders } from "../data/contacts";
import { getThreadsForAccount } from "../data/threads";
import { searchMessages } from "../search/hybridSearch";
import { setBridgeForTests } from "../../host";
import { HostdBridge, hostdMissing, hostdPath } from "../../testing/hostdBridge";
import { schemaListing } from "../../testing/schemaListing";
import { batchExecute } from "./batchExecute";
import { prewarmForTests, resetDbForTests } from "./database";
import { MIGRATIONS } from "./migrations";
import { runMigrations } from "./runMigrations";

vi.setConfig({ testTimeout: 120_000, hookTimeout: 60_000 });

const PREVIOUS = Math.max(...MIGRATIONS.map((m) => m.version)) - 1;

// Mail that touches every road of the sender counts: letter case, a missing and an empty name or
// address, one address under two names.
const MAIL: Array<[string, string | null, string | null, string, string]> = [
  ["m1", "Anna@Example.se", "Anna Berg", "Kvartalsrapport", "Siffrorna för tredje kvartalet"],
  ["m2", "anna@example.se", "Anna", "Re: Kvartalsrapport", "Tack, jag läser över dem"],
  ["m3", "anna@example.se", null, "Lunch", "Ska vi äta över vid torget?"],
  ["m4", "bo@example.org", "", "Offert", "Offerten för leveransen i mars"],
  ["m5", null, "Ingen adress", "Utkast", "Vad ska vi skriva"],
  ["m6", "", "Tom adress", "Möte", "Agenda för mötet"],
  ["m7", "cecilia@example.net", "Cecilia Ek", "Budget 2027", "Budgeten är över förslaget, vad gör vi?"],
  ["m8", "CECILIA@example.net", "Cecilia Ek", "Re: Budget 2027", "Vad sa styrelsen om budgeten?"],
];

const insertMail = () =>
  batchExecute([
    { sql: "INSERT INTO accounts (id, email, provider) VALUES ('acc', 'me@example.se', 'imap')", params: [] },
    ...MAIL.flatMap(([id, from, name, subject, body], i) => [
      {
        sql: "INSERT INTO threads (id, account_id, subject, last_message_at, message_count) VALUES ($1, 'acc', $2, $3, 1)",
        params: [`t-${id}`, subject, 1_700_000_000_000 + i * 60_000],
      },
      { sql: "INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES ('acc', $1, 'INBOX')", params: [`t-${id}`] },
      {
        sql: `INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, subject, snippet, body_text, date)
              VALUES ($1, 'acc', $2, $3, $4, 'me@example.se', $5, $6, $6, $7)`,
        params: [id, `t-${id}`, from, name, subject, body, 1_700_000_000_000 + i * 60_000],
      },
    ]),
  ]);

// Writes after the upgrade: a move to another thread and a flag change (no indexed column), a
// new subject, a new sender name, a deleted message.
const LATER_WRITES = [
  "UPDATE messages SET thread_id = 't-m1' WHERE id = 'm2'",
  "UPDATE messages SET is_read = 1",
  "UPDATE messages SET subject = 'Lunchmöte' WHERE id = 'm3'",
  "UPDATE messages SET from_name = 'Bo Lind' WHERE id = 'm4'",
  "DELETE FROM messages WHERE id = 'm7'",
];

interface Side {
  host: HostdBridge;
  file: string;
}

const sides: HostdBridge[] = [];

async function start(): Promise<Side> {
  const binary = hostdPath();
  if (!binary) throw new Error(hostdMissing() ?? "dariv-hostd missing");
  const host = new HostdBridge(binary);
  sides.push(host);
  use({ host, file: path.join(host.dataDir, "dariv.db") });
  return { host, file: path.join(host.dataDir, "dariv.db") };
}

function use(side: Side): void {
  setBridgeForTests(side.host);
  resetDbForTests();
}

afterEach(async () => {
  await prewarmForTests();
  await backgroundSettledForTests();
  for (const host of sides.splice(0)) await host.close();
});

function read<T>(file: string, fn: (db: Database.Database) => T): T {
  const db = new Database(file, { readonly: true });
  try {
    return fn(db);
  } finally {
    db.close();
  }
}

/** The size of the full-text index's stored segments: any rewrite of an entry changes it. */
const indexBytes = (file: string) =>
  read(file, (db) => db.prepare("SELECT COUNT(*) || ':' || SUM(LENGTH(block)) FROM messages_fts_data").pluck().get());

/** Everything the two sides must agree on, read through the side's own host. */
async function observe(side: Side) {
  use(side);
  // Fails when the index and the messages disagree in any entry.
  await batchExecute([{ sql: "INSERT INTO messages_fts(messages_fts, rank) VALUES ('integrity-check', 1)", params: [] }]);
  const found: Record<string, string[]> = {};
  for (const query of ["över", "budget", "vad", "anna", "example.se", "över vad", "kvartal rapport", "lunchmöte", "bo lind"]) {
    found[query] = (await searchMessages(query, null, 50)).map((r) => r.message_id).sort();
  }
  const suggested: Record<string, unknown> = {};
  for (const typed of ["an", "ANNA", "example", "berg", "cecilia", "bo", "lind", "adress", "zz"]) suggested[typed] = await searchSenders(typed, 8);
  return {
    found,
    suggested,
    inbox: (await getThreadsForAccount("acc", "INBOX", 50)).map((t) => [t.id, t.from_address]),
    senders: read(side.file, (db) => db.prepare("SELECT * FROM message_senders ORDER BY address, name, named").all()),
  };
}

describe("a database of the previous version upgraded by dariv-hostd", () => {
  it("ends as a new database holding the same mail, and both follow later writes alike", async () => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const upgraded = await start();
    await runMigrations({ migrations: MIGRATIONS.filter((m) => m.version <= PREVIOUS) });
    await insertMail();
    await runMigrations();

    const fresh = await start();
    await runMigrations();
    await insertMail();

    expect(read(upgraded.file, schemaListing)).toBe(read(fresh.file, schemaListing));
    const before = await observe(fresh);
    expect(before.found["över"]).toEqual(["m2", "m3", "m7"]);
    expect(before.found["över vad"]).toEqual(["m7"]);
    expect(before.suggested["an"]).toEqual([{ email: "anna@example.se", display_name: "Anna Berg", frequency: 3 }]);
    expect(before.suggested["cecilia"]).toEqual([{ email: "cecilia@example.net", display_name: "Cecilia Ek", frequency: 2 }]);
    expect(await observe(upgraded)).toEqual(before);

    for (const side of [upgraded, fresh]) {
      use(side);
      const bytes = indexBytes(side.file);
      await batchExecute(LATER_WRITES.slice(0, 2).map((sql) => ({ sql, params: [] })));
      // Neither the move nor the flags rewrote an index entry.
      expect(indexBytes(side.file)).toBe(bytes);
      await batchExecute(LATER_WRITES.slice(2).map((sql) => ({ sql, params: [] })));
    }
    const after = await observe(fresh);
    expect(after.found["lunchmöte"]).toEqual(["m3"]);
    expect(after.found["budget"]).toEqual(["m8"]);
    expect(after.suggested["lind"]).toEqual([{ email: "bo@example.org", display_name: "Bo Lind", frequency: 1 }]);
    expect(after.suggested["cecilia"]).toEqual([{ email: "cecilia@example.net", display_name: "Cecilia Ek", frequency: 1 }]);
    expect(await observe(upgraded)).toEqual(after);
  });
});
