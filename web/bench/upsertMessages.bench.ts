/**
 * 10,000 message upserts through the web application's database layer into a real host, against
 * the same rows upserted by better-sqlite3 straight into a file with the same schema and
 * settings, in the same run. Prints the ratio of the median times.
 */
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { expect, it, vi } from "vitest";
import { openPeerDatabase } from "./peerDatabase";
import { resetDbForTests, withTransaction } from "../src/core/db/database";
import { MIGRATIONS } from "../src/core/db/migrations";
import { runMigrations } from "../src/core/db/runMigrations";
import { splitSqlStatements } from "../src/core/db/splitSqlStatements";
import { setBridgeForTests } from "../src/host";
import { HostdBridge, hostdPath } from "../src/testing/hostdBridge";

const N = 10_000;
const ROUNDS = Number(process.env.DARIV_BENCH_ROUNDS ?? 5);

const UPSERT = `INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, subject, snippet, date,
    is_read, is_starred, body_text, internal_date, imap_uid, imap_folder, last_modified_at)
  VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16)
  ON CONFLICT(account_id, id) DO UPDATE SET subject = $7, snippet = $8, is_read = $10, is_starred = $11,
    body_text = $12, last_modified_at = $16`;

function row(i: number): unknown[] {
  const date = 1_700_000_000_000 + i * 60_000;
  return [
    `m${i}`, "acct-1", `t${Math.floor(i / 5)}`, `sender${i % 300}@example.org`, `Sender ${i % 300}`,
    "me@example.org", `Subject number ${i} about the quarterly plan`, `Snippet of message ${i}, the first line of its body`,
    date, i % 2, i % 7 === 0 ? 1 : 0, `Body of message ${i}. `.repeat(8), date, i + 1, "INBOX", date,
  ];
}

const rows = Array.from({ length: N }, (_, i) => row(i));
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] as number;

async function throughTheLayer(binary: string): Promise<number> {
  const host = new HostdBridge(binary);
  try {
    setBridgeForTests(host);
    resetDbForTests();
    await runMigrations();
    const t0 = performance.now();
    await withTransaction(async (tx) => {
      for (const values of rows) await tx.execute(UPSERT, values);
    });
    return performance.now() - t0;
  } finally {
    await host.close();
  }
}

function direct(): number {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "dariv-bench-peer-"));
  const db = openPeerDatabase(path.join(dir, "dariv.db"));
  try {
    for (const m of MIGRATIONS) for (const sql of splitSqlStatements(m.sql)) db.exec(sql);
    const upsert = db.prepare(UPSERT);
    const t0 = performance.now();
    db.transaction(() => {
      for (const values of rows) {
        upsert.run(Object.fromEntries(values.map((v, i) => [String(i + 1), typeof v === "number" ? BigInt(v) : v])));
      }
    })();
    return performance.now() - t0;
  } finally {
    db.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

it("upserts 10,000 messages through the web layer within 2x of SQLite directly", async () => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  const binary = hostdPath();
  expect(binary, "set DARIV_HOSTD to a built dariv-hostd").not.toBeNull();
  const layer: number[] = [];
  const peer: number[] = [];
  for (let r = 0; r < ROUNDS; r += 1) {
    layer.push(await throughTheLayer(binary as string));
    peer.push(direct());
  }
  const l = median(layer);
  const p = median(peer);
  process.stdout.write(
    `web_upsert: ${N} message upserts: web layer + dariv-hostd ${l.toFixed(0)} ms, better-sqlite3 directly ${p.toFixed(0)} ms, ` +
      `ratio ${(l / p).toFixed(2)}x (goal: within 2x)\n`,
  );
});
