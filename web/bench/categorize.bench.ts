/**
 * The category pipeline and its computed write for every inbox thread of a large account through
 * `dariv-hostd`, against the same two indexed reads (sender override, correspondence) and one
 * upsert per thread sent straight through the same bridge in the same run. The difference is what
 * the pipeline itself costs: its rules, its stages and its bookkeeping. Prints the ratio and the
 * pipeline's threads per second.
 */
import path from "node:path";
import { expect, it, vi } from "vitest";
import { getDb, resetDbForTests } from "../src/core/db/database";
import { setBridgeForTests } from "../src/host";
import { categorizeThread } from "../src/services/categories/pipeline";
import { setThreadCategory } from "../src/services/categories/categoryStore";
import { migratedDataDir } from "../src/testing/dbPeers";
import { HostdBridge, hostdPath } from "../src/testing/hostdBridge";
import { openGeneratorDatabase, suspendSearchIndex } from "./peerDatabase";

const N = Number(process.env.DARIV_BENCH_THREADS ?? 50_000);
const ROUNDS = Number(process.env.DARIV_BENCH_ROUNDS ?? 2);
const ACC = "acct-1";
const ME = "me@example.org";

const SENDERS = ["ann@example.org", "noreply@service.example.com", "deals@shop.example.net", "news@news.example.com", "bob@example.net"];
const SUBJECTS = ["Lunch tomorrow?", "Your receipt", "Spring sale -30%", "Weekly digest", "Re: the plan"];

interface Seeded {
  id: string;
  messageId: string;
  from: string;
  subject: string;
}

const threads: Seeded[] = Array.from({ length: N }, (_, i) => ({
  id: `t${i}`,
  messageId: `m${i}`,
  from: `${i % 97}.${SENDERS[i % SENDERS.length]}`,
  subject: SUBJECTS[i % SUBJECTS.length] as string,
}));

function seed(file: string): void {
  const db = openGeneratorDatabase(file);
  const restore = suspendSearchIndex(db);
  try {
    db.transaction(() => {
      db.prepare("INSERT INTO accounts (id, email) VALUES (?, ?)").run(ACC, ME);
      const thread = db.prepare("INSERT INTO threads (id, account_id, subject, last_message_at, message_count) VALUES (?, ?, ?, ?, 1)");
      const label = db.prepare("INSERT INTO thread_labels (thread_id, account_id, label_id) VALUES (?, ?, 'INBOX')");
      const message = db.prepare("INSERT INTO messages (id, account_id, thread_id, from_address, to_addresses, subject, date) VALUES (?, ?, ?, ?, ?, ?, ?)");
      threads.forEach((t, i) => {
        thread.run(t.id, ACC, t.subject, 1_700_000_000_000 + i);
        label.run(t.id, ACC);
        message.run(t.messageId, ACC, t.id, t.from, ME, t.subject, 1_700_000_000_000 + i);
      });
      // The user wrote to some of the senders: the correspondence read finds rows to look through.
      for (let i = 0; i < 500; i += 1) {
        message.run(`sent${i}`, ACC, `t${i}`, ME, `${i % 97}.ann@example.org`, "Re: lunch", Date.now() - i * 60_000);
      }
    })();
    db.exec("ANALYZE");
  } finally {
    restore();
    db.close();
  }
}

async function pipeline(): Promise<number> {
  const t0 = performance.now();
  for (const t of threads) {
    const verdict = await categorizeThread({
      accountId: ACC,
      messageId: t.messageId,
      labelIds: ["INBOX"],
      fromAddress: t.from,
      listUnsubscribe: null,
      subject: t.subject,
      userEmail: ME,
    });
    await setThreadCategory(ACC, t.id, verdict.category, false);
  }
  return performance.now() - t0;
}

// The same statements the pipeline's two lookups and its write send, without the pipeline.
async function direct(): Promise<number> {
  const db = await getDb();
  const t0 = performance.now();
  for (const t of threads) {
    await db.select("SELECT category, observations FROM sender_category_overrides WHERE account_id = $1 AND from_address = $2", [ACC, t.from]);
    await db.select(
      `SELECT to_addresses, cc_addresses, bcc_addresses FROM messages
       WHERE account_id = $1 AND LOWER(from_address) = LOWER($2) AND date >= $3
         AND (LOWER(COALESCE(to_addresses, '')) LIKE '%' || LOWER($4) || '%'
           OR LOWER(COALESCE(cc_addresses, '')) LIKE '%' || LOWER($4) || '%'
           OR LOWER(COALESCE(bcc_addresses, '')) LIKE '%' || LOWER($4) || '%')
       LIMIT 20`,
      [ACC, ME, Date.now() - 365 * 24 * 3600 * 1000, t.from],
    );
    await db.execute(
      `INSERT INTO thread_categories (account_id, thread_id, category, is_manual) VALUES ($1, $2, $3, $4)
       ON CONFLICT(account_id, thread_id) DO UPDATE SET category = excluded.category, is_manual = excluded.is_manual`,
      [ACC, t.id, "Primary", 0],
    );
  }
  return performance.now() - t0;
}

// Each thread is a few round trips to the host: 50,000 of them take minutes per side.
it(`categorises ${N} inbox threads through dariv-hostd`, { timeout: 3_600_000 }, async () => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  const binary = hostdPath();
  expect(binary, "set DARIV_HOSTD to a built dariv-hostd").not.toBeNull();
  const dataDir = await migratedDataDir();
  seed(path.join(dataDir, "dariv.db"));
  const host = new HostdBridge(binary as string, dataDir);
  try {
    setBridgeForTests(host);
    resetDbForTests();
    const db = await getDb();
    // Alternated, each on an empty category table, so neither side inherits the other's rows.
    const times = { pipeline: [] as number[], direct: [] as number[] };
    const sides = Array.from({ length: ROUNDS }, () => ["direct", "pipeline"] as const).flat();
    for (const side of sides) {
      await db.execute("DELETE FROM thread_categories WHERE account_id = $1", [ACC]);
      times[side].push(side === "pipeline" ? await pipeline() : await direct());
    }
    const p = Math.min(...times.pipeline);
    const d = Math.min(...times.direct);
    const rows = await db.select<{ n: number }>("SELECT COUNT(*) AS n FROM thread_categories WHERE account_id = $1", [ACC]);
    expect(Number(rows[0]?.n)).toBe(N);
    process.stdout.write(
      `categorize: ${N} inbox threads: pipeline + write ${p.toFixed(0)} ms (${Math.round((N / p) * 1000)} threads/s), ` +
        `the same reads and upsert directly ${d.toFixed(0)} ms (${Math.round((N / d) * 1000)} threads/s), ratio ${(p / d).toFixed(2)}x\n`,
    );
  } finally {
    await host.close();
  }
});
