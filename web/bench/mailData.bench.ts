/**
 * The mail data modules against their peers, in the same run:
 *
 * - store: 10,000 messages in 2,000 threads over two accounts written the way a sync writes them
 *   (threads, label memberships, messages, attachments in transactions of 100 threads) into the
 *   real host, timed until the contact indexing the upserts start has drained; against
 *   better-sqlite3 running the very statements the host received, with the same commit grouping,
 *   straight into a file with the same schema.
 * - lists: four list reads of the mail views on a store of 100,000 threads and 300,000 messages
 *   through the host's read service, p50 and p95; against the same statements with the same
 *   values in Debian's `sqlite3` shell on the same file.
 *
 * Prints each figure as a ratio of ours to the peer's.
 */
import fs from "node:fs";
import path from "node:path";
import Database from "better-sqlite3";
import { expect, it, vi } from "vitest";
import { quantile, underGoal } from "./figures";
import { openGeneratorDatabase, openPeerDatabase, shellTimes } from "./peerDatabase";
import { upsertAttachment, type AttachmentUpsert } from "../src/core/data/attachments";
import { contactIndexingIdle, upsertMessage, type StoredMessage } from "../src/core/data/messages";
import {
  getThreadsForAccount,
  getThreadsForCategory,
  getThreadsSent,
  getUnreadInboxCount,
  setThreadLabels,
  upsertThread,
  type ThreadUpsert,
} from "../src/core/data/threads";
import { resetDbForTests, withTransaction } from "../src/core/db/database";
import { setBridgeForTests } from "../src/host";
import { migratedDataDir } from "../src/testing/dbPeers";
import { HostdBridge, hostdPath } from "../src/testing/hostdBridge";
import { placeholdersOf } from "../src/testing/sqliteHost";

const ROUNDS = Number(process.env.DARIV_BENCH_ROUNDS ?? 3);
const LIST_RUNS = Number(process.env.DARIV_BENCH_LIST_RUNS ?? 40);
const BASE = 1_700_000_000_000;
const DAY = 86_400_000;

const median = (xs: number[]) => quantile(xs, 0.5);

// ---------------------------------------------------------------------------------------------
// store

interface SyncSlice {
  threads: Array<{ thread: ThreadUpsert; labels: string[]; messages: StoredMessage[]; attachments: AttachmentUpsert[] }>;
}

function storeFixture(): SyncSlice[] {
  const slices: SyncSlice[] = [];
  for (let s = 0; s < 20; s += 1) {
    const slice: SyncSlice = { threads: [] };
    for (let k = 0; k < 100; k += 1) {
      const t = s * 100 + k;
      const accountId = t % 2 === 0 ? "acct-a" : "acct-b";
      const own = `me@${accountId}.example`;
      const messages: StoredMessage[] = [];
      const attachments: AttachmentUpsert[] = [];
      for (let j = 0; j < 5; j += 1) {
        const n = t * 5 + j;
        const date = BASE + n * 60_000;
        const sender = j === 4 && t % 3 === 0 ? own : `sender${n % 400}@example${n % 7}.org`;
        messages.push({
          id: `m${n}`,
          accountId,
          threadId: `t${t}`,
          fromAddress: sender,
          fromName: `Sender ${n % 400}`,
          toAddresses: sender === own ? `"Reader ${t % 90}" <reader${t % 90}@example.net>` : own,
          ccAddresses: `colleague${n % 50}@example.com`,
          bccAddresses: null,
          replyTo: null,
          subject: `Thread ${t}: the quarterly plan`,
          snippet: `Snippet of message ${n}, the first line of its body`,
          date,
          isRead: n % 3 !== 0,
          isStarred: n % 11 === 0,
          bodyHtml: `<p>Body of message ${n}.</p>`.repeat(6),
          bodyText: `Body of message ${n}. `.repeat(6),
          rawSize: 4000 + (n % 900),
          internalDate: date,
          messageIdHeader: `<m${n}@example.org>`,
          referencesHeader: j > 0 ? `<m${t * 5}@example.org>` : null,
          inReplyToHeader: j > 0 ? `<m${n - 1}@example.org>` : null,
          imapUid: n + 1,
          imapFolder: "INBOX",
          lastModifiedAt: date,
        });
        if (n % 5 === 0) {
          attachments.push({
            id: `a${n}`,
            messageId: `m${n}`,
            accountId,
            filename: `report-${n}.pdf`,
            mimeType: "application/pdf",
            size: 120_000 + n,
            gmailAttachmentId: "2",
            contentId: null,
            isInline: false,
          });
        }
      }
      const last = messages[4] as StoredMessage;
      const labels = t % 5 < 3 ? ["INBOX"] : ["archive"];
      if (t % 3 === 0) labels.push("SENT");
      if (t % 4 === 0) labels.push("folder-work");
      slice.threads.push({
        thread: {
          id: `t${t}`,
          accountId,
          subject: last.subject,
          snippet: last.snippet,
          lastMessageAt: last.date,
          messageCount: 5,
          isRead: messages.every((m) => m.isRead),
          isStarred: messages.some((m) => m.isStarred),
          isImportant: false,
          hasAttachments: attachments.length > 0,
        },
        labels,
        messages,
        attachments,
      });
    }
    slices.push(slice);
  }
  return slices;
}

async function storeThroughTheLayer(binary: string, slices: SyncSlice[]) {
  const host = new HostdBridge(binary, await migratedDataDir());
  try {
    setBridgeForTests(host);
    resetDbForTests();
    const t0 = performance.now();
    for (const slice of slices) {
      await withTransaction(async (tx) => {
        for (const { thread, labels, messages, attachments } of slice.threads) {
          await upsertThread(thread, tx);
          await setThreadLabels(thread.accountId, thread.id, labels, tx);
          for (const m of messages) await upsertMessage(m, tx);
          for (const a of attachments) await upsertAttachment(a, tx);
        }
      });
    }
    await contactIndexingIdle();
    const elapsed = performance.now() - t0;
    const batches = host.calls
      .filter((c) => c.name === "db_execute_batch")
      .map((c) => (c.args as { statements: Array<{ sql: string; params: unknown[] }> }).statements);
    return { elapsed, batches };
  } finally {
    await host.close();
  }
}

function bindable(value: unknown): unknown {
  if (value === null || value === undefined) return null;
  if (typeof value === "boolean") return value ? 1n : 0n;
  if (typeof value === "number" && Number.isSafeInteger(value)) return BigInt(value);
  return value;
}

// The same statements, one transaction per host batch, prepared once per text as a fast direct
// user of SQLite would.
async function storeDirectly(batches: Array<Array<{ sql: string; params: unknown[] }>>): Promise<number> {
  const dir = await migratedDataDir();
  const db = openPeerDatabase(path.join(dir, "dariv.db"));
  try {
    const prepared = new Map<string, Database.Statement>();
    const run = (sql: string, params: unknown[]) => {
      let stmt = prepared.get(sql);
      if (!stmt) {
        stmt = db.prepare(sql);
        prepared.set(sql, stmt);
      }
      if (placeholdersOf(sql).count === 0) stmt.run();
      else stmt.run(Object.fromEntries(params.map((v, i) => [String(i + 1), bindable(v)])));
    };
    const t0 = performance.now();
    for (const batch of batches) db.transaction(() => batch.forEach((s) => run(s.sql, s.params)))();
    return performance.now() - t0;
  } finally {
    db.close();
    fs.rmSync(path.dirname(dir), { recursive: true, force: true });
  }
}

// ---------------------------------------------------------------------------------------------
// lists

const CATEGORIES = ["Primary", "Updates", "Social", "Promotions"];

/** 100,000 threads (three in four in acct-a) with 300,000 messages, written straight to the file. */
async function listStore(): Promise<string> {
  const dir = await migratedDataDir();
  const db = openGeneratorDatabase(path.join(dir, "dariv.db"));
  try {
    const thread = db.prepare(
      "INSERT INTO threads (id, account_id, subject, snippet, last_message_at, message_count, is_read, is_starred, is_pinned, is_snoozed, snooze_returned_at) VALUES (?, ?, ?, ?, ?, 3, ?, ?, ?, ?, ?)",
    );
    const label = db.prepare("INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES (?, ?, ?)");
    const category = db.prepare("INSERT INTO thread_categories (account_id, thread_id, category) VALUES (?, ?, ?)");
    const message = db.prepare(
      "INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, subject, snippet, date, is_read, is_starred, body_cached) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0)",
    );
    db.transaction(() => {
      for (let t = 0; t < 100_000; t += 1) {
        const account = t % 4 === 3 ? "acct-b" : "acct-a";
        const own = `me@${account}.example`;
        const last = BASE + t * 300_000;
        const read = t % 5 !== 0 ? 1 : 0;
        const snoozed = t % 97 === 0 ? 1 : 0;
        thread.run(`t${t}`, account, `Thread ${t}`, `Snippet ${t}`, last, read, t % 13 === 0 ? 1 : 0, t % 1000 === 0 ? 1 : 0, snoozed, t % 89 === 0 ? last + DAY : null);
        const inInbox = t % 10 < 4;
        label.run(account, `t${t}`, inInbox ? "INBOX" : "archive");
        if (t % 5 === 0) label.run(account, `t${t}`, "SENT");
        if (inInbox && t % 2 === 0) category.run(account, `t${t}`, CATEGORIES[(t >> 1) % 4]);
        for (let j = 0; j < 3; j += 1) {
          const fromOwn = j === 1 && t % 5 === 0;
          message.run(
            `m${t}-${j}`, account, `t${t}`, fromOwn ? own : `sender${(t * 3 + j) % 5000}@example.org`, `Sender ${(t * 3 + j) % 5000}`,
            fromOwn ? `Reader ${t % 300} <reader${t % 300}@example.net>, cc${t % 7}@example.net` : own,
            `Thread ${t}`, `Snippet ${t}-${j}`, last - (2 - j) * 60_000, read, 
          );
        }
      }
    })();
    db.pragma("wal_checkpoint(TRUNCATE)");
  } finally {
    db.close();
  }
  return dir;
}

interface ListRead {
  name: string;
  run: () => Promise<unknown>;
  /** an absolute goal for our p95, in ms: the page is read from an index */
  under?: number;
}

const LIST_READS: ListRead[] = [
  { name: "getThreadsForAccount (INBOX, 50)", run: () => getThreadsForAccount("acct-a", "INBOX", 50), under: 20 },
  { name: 'getThreadsForCategory ("Primary", 50)', run: () => getThreadsForCategory("acct-a", "Primary", 50) },
  { name: "getUnreadInboxCount", run: () => getUnreadInboxCount() },
  { name: "getThreadsSent (500)", run: () => getThreadsSent("acct-a", "me@acct-a.example", 500) },
];

// ---------------------------------------------------------------------------------------------

it("writes and lists mail through the web layer and the host, against SQLite directly", async () => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  const binary = hostdPath();
  expect(binary, "set DARIV_HOSTD to a built dariv-hostd").not.toBeNull();

  const slices = storeFixture();
  const layer: number[] = [];
  const peer: number[] = [];
  let statements = 0;
  let commits = 0;
  for (let r = 0; r < ROUNDS; r += 1) {
    const { elapsed, batches } = await storeThroughTheLayer(binary as string, slices);
    layer.push(elapsed);
    peer.push(await storeDirectly(batches));
    commits = batches.length;
    statements = batches.reduce((n, b) => n + b.length, 0);
  }
  const l = median(layer);
  const p = median(peer);
  process.stdout.write(
    `mail_data: store 10000 messages in 2000 threads (${statements} statements in ${commits} commits): ` +
      `web layer + dariv-hostd ${l.toFixed(0)} ms, better-sqlite3 directly ${p.toFixed(0)} ms, ratio ${(l / p).toFixed(2)}x (goal: within 3x)\n`,
  );

  const dir = await listStore();
  const host = new HostdBridge(binary as string, dir);
  try {
    setBridgeForTests(host);
    resetDbForTests();
    for (const read of LIST_READS) {
      for (let i = 0; i < 3; i += 1) await read.run();
      const call = host.calls[host.calls.length - 1]?.args as { query: string; values: unknown[] };
      // Alternating in rounds, so a change in the machine's load falls on both sides alike.
      const ours: number[] = [];
      const theirs: number[] = [];
      const perRound = Math.max(1, Math.ceil(LIST_RUNS / 4));
      for (let round = 0; round < 4; round += 1) {
        for (let i = 0; i < perRound; i += 1) {
          const t0 = performance.now();
          await read.run();
          ours.push(performance.now() - t0);
        }
        theirs.push(...shellTimes(path.join(dir, "dariv.db"), [call], perRound));
      }
      const [o50, o95, t50, t95] = [quantile(ours, 0.5), quantile(ours, 0.95), quantile(theirs, 0.5), quantile(theirs, 0.95)];
      process.stdout.write(
        `mail_data: list ${read.name} on 100000 threads: web layer + dariv-hostd p50 ${o50.toFixed(1)} ms p95 ${o95.toFixed(1)} ms, ` +
          `sqlite3 shell p50 ${t50.toFixed(1)} ms p95 ${t95.toFixed(1)} ms, ratio p50 ${(o50 / t50).toFixed(2)}x p95 ${(o95 / t95).toFixed(2)}x (goal: within 1.5x)` +
          `${read.under === undefined ? "" : `; absolute p95 ${o95.toFixed(1)} ms (${underGoal(o95, read.under)})`}\n`,
      );
    }
  } finally {
    await host.close();
  }
});
