/**
 * The recipient field's suggestions per keystroke against SQLite itself, in the same run, on one
 * generated store of 1,000,000 messages from 20,000 people and an address book of those 20,000.
 *
 * - ours: `suggestRecipients` for an IMAP account with the field's limit of 8, through the web
 *   layer and the real host, for each prefix of two typed words: one whose prefixes the address
 *   book fills (its query alone), one whose later prefixes it does not (the senders of all mail
 *   are searched as well, and the account is read for the directory decision);
 * - the floor: the very statements each keystroke sent, with the same values, in Debian's
 *   `sqlite3` shell on the same file with the connection settings the web layer set; beside it
 *   the same statements through better-sqlite3 in this process, because the shell's timer counts
 *   whole milliseconds and the address book's statement often takes less than one.
 *
 * Prints p50 and p95 over every keystroke of each word, the ratios of ours to both floors, our
 * absolute p95, and one bare read through the same bridge for reading the figures.
 */
import path from "node:path";
import type Database from "better-sqlite3";
import { expect, it, vi } from "vitest";
import { insertAccount } from "../src/core/accounts/accounts";
import { backgroundSettledForTests } from "../src/core/backgroundWork";
import { getDb, prewarmForTests, resetDbForTests } from "../src/core/db/database";
import { setBridgeForTests } from "../src/host";
import { suggestRecipients } from "../src/services/recipientSuggest";
import { HostdBridge, hostdPath } from "../src/testing/hostdBridge";
import { seededRandom } from "../src/testing/seededRandom";
import { quantile, underGoal } from "./figures";
import {
  GENERATED_MESSAGE_INSERT,
  generatedStore,
  insertGeneratedMessages,
  openPeerDatabase,
  shellTimes,
  type ShellStatement,
} from "./peerDatabase";

const RUNS = Number(process.env.DARIV_BENCH_SUGGEST_RUNS ?? 12);
const THREADS = 200_000;
const PER_THREAD = 5;
const MESSAGES = THREADS * PER_THREAD;
const PEOPLE = 20_000;
const ACCOUNT = "acct-imap";
const OWN = "me@acct-imap.example";
const BASE = 1_700_000_000_000;

/** Each prefix of a word as the user types it, from the second character on. */
const keystrokes = (word: string): string[] => Array.from({ length: word.length - 1 }, (_, i) => word.slice(0, i + 2));

const WORDS = [
  // "person1…" matches hundreds of people until the last keys, which still match 11.
  { name: "book fills the list", typed: keystrokes("person1234") },
  // Past "person777" only person7777 matches: the book gives one, the senders are searched.
  { name: "book does not fill the list", typed: keystrokes("person7777@example27").filter((q) => q.length >= 10) },
];

// ---------------------------------------------------------------------------------------------
// The store

function store(): Promise<string> {
  return generatedStore((db) => {
    const thread = db.prepare(
      `INSERT INTO threads (id, account_id, subject, snippet, last_message_at, message_count, is_read, is_starred, has_attachments, is_pinned, is_snoozed, snooze_until, snooze_returned_at)
       VALUES (?, ?, ?, ?, ?, ?, 1, 0, 0, 0, 0, NULL, NULL)`,
    );
    const message = db.prepare(GENERATED_MESSAGE_INSERT);
    let n = 0;
    for (let t = 0; t < THREADS; t += 1) {
      const last = BASE + t * 60_000;
      const subject = `Thread ${t} about the quarterly plan`;
      thread.run(`t${t}`, ACCOUNT, subject, `Snippet ${t}`, last, PER_THREAD);
      n = insertGeneratedMessages(message, n, { t, account: ACCOUNT, own: OWN, count: PER_THREAD, last, subject, read: 1, to: () => OWN });
    }
    // The book the mail built: the same people, most often written to first.
    const contact = db.prepare(
      "INSERT INTO contacts (id, email, display_name, frequency, last_contacted_at) VALUES (?, ?, ?, ?, ?)",
    );
    const random = seededRandom(23);
    for (let p = 0; p < PEOPLE; p += 1) {
      contact.run(`c${p}`, `person${p}@example${p % 50}.org`, `Person ${p}`, 1 + Math.floor(random() * 40), Math.floor(BASE / 1000));
    }
  });
}

// ---------------------------------------------------------------------------------------------
// The in-process floor

/** Runs statements as a direct user of SQLite would: each text prepared once, `$n` bound by number. */
function directRunner(db: Database.Database): (statements: readonly ShellStatement[]) => number {
  const prepared = new Map<string, Database.Statement>();
  return (statements) => {
    const t0 = performance.now();
    for (const { query, values = [] } of statements) {
      let statement = prepared.get(query);
      if (!statement) {
        statement = db.prepare(query);
        prepared.set(query, statement);
      }
      if (values.length === 0) statement.all();
      else statement.all(Object.fromEntries(values.map((v, i) => [String(i + 1), v])));
    }
    return performance.now() - t0;
  };
}

// ---------------------------------------------------------------------------------------------

it("suggests recipients per keystroke through the web layer and the host, against the sqlite3 shell", async () => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  const binary = hostdPath();
  expect(binary, "set DARIV_HOSTD to a built dariv-hostd").not.toBeNull();

  const dir = await store();
  const file = path.join(dir, "dariv.db");
  const host = new HostdBridge(binary as string, dir);
  const peer = openPeerDatabase(file);
  const direct = directRunner(peer);
  try {
    setBridgeForTests(host);
    resetDbForTests();
    await insertAccount({ id: ACCOUNT, email: OWN, provider: "imap" });
    await prewarmForTests();
    // The connection settings the web layer gave its reading connection, for the shell too.
    const setup = host.calls
      .map((c) => (c.args as { query?: string }).query ?? "")
      .filter((q) => /^PRAGMA \w+ = /.test(q))
      .map((q) => `${q};`);
    expect(setup.length).toBeGreaterThan(0);

    // For reading the figures: one read of nothing through the same bridge and host.
    const db = await getDb();
    const bare: number[] = [];
    for (let i = 0; i < 200; i += 1) {
      const t0 = performance.now();
      await db.select("SELECT 1");
      bare.push(performance.now() - t0);
    }

    for (const word of WORDS) {
      // Warm both sides on this word: the connection and the pages its statements read.
      for (const q of word.typed) await suggestRecipients(ACCOUNT, q);

      const statements = new Map<string, ShellStatement[]>();
      for (const q of word.typed) {
        const mark = host.calls.length;
        const hits = await suggestRecipients(ACCOUNT, q);
        expect(hits.length).toBeGreaterThan(0);
        statements.set(
          q,
          host.calls
            .slice(mark)
            .filter((c) => c.name === "plugin:sql|select")
            .map((c) => c.args as { query: string; values: unknown[] }),
        );
      }
      const sendersSearched = [...statements.values()].filter((s) => s.some((x) => x.query.includes("FROM message_senders"))).length;

      const ours: number[] = [];
      const shell: number[] = [];
      const inProcess: number[] = [];
      const perRound = Math.max(1, Math.ceil(RUNS / 3));
      // Alternating in rounds, so a change in the machine's load falls on both sides alike.
      for (let round = 0; round < 3; round += 1) {
        for (const q of word.typed) {
          for (let i = 0; i < perRound; i += 1) {
            const t0 = performance.now();
            await suggestRecipients(ACCOUNT, q);
            ours.push(performance.now() - t0);
          }
          shell.push(...shellTimes(file, statements.get(q) ?? [], perRound, { setup, warmups: 1 }));
          direct(statements.get(q) ?? []);
          for (let i = 0; i < perRound; i += 1) inProcess.push(direct(statements.get(q) ?? []));
        }
      }
      const [o50, o95, s50, s95] = [quantile(ours, 0.5), quantile(ours, 0.95), quantile(shell, 0.5), quantile(shell, 0.95)];
      const [d50, d95] = [quantile(inProcess, 0.5), quantile(inProcess, 0.95)];
      process.stdout.write(
        `recipient_suggest: suggestRecipients per keystroke, ${word.name} ("${word.typed[word.typed.length - 1]}", ${word.typed.length} keys, ` +
          `senders searched on ${sendersSearched}) on ${MESSAGES} messages and ${PEOPLE} contacts: ` +
          `web layer + dariv-hostd p50 ${o50.toFixed(1)} ms p95 ${o95.toFixed(1)} ms, ` +
          `sqlite3 shell (the same statements) p50 ${s50.toFixed(1)} ms p95 ${s95.toFixed(1)} ms, ` +
          `ratio p50 ${(o50 / s50).toFixed(2)}x p95 ${(o95 / s95).toFixed(2)}x (goal: within 1.5x); ` +
          `better-sqlite3 in process p50 ${d50.toFixed(2)} ms p95 ${d95.toFixed(2)} ms, ratio p50 ${(o50 / d50).toFixed(2)}x p95 ${(o95 / d95).toFixed(2)}x; ` +
          `absolute p95 ${o95.toFixed(1)} ms (${underGoal(o95, 30)}); ` +
          `a bare read through the same bridge p50 ${quantile(bare.slice(20), 0.5).toFixed(1)} ms\n`,
      );
    }
  } finally {
    peer.close();
    await backgroundSettledForTests();
    await host.close();
  }
});
