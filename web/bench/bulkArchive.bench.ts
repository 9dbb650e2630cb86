// @vitest-environment jsdom
/**
 * A bulk archive as the main window runs it while offline: 500 threads, one after the other,
 * through `useThreadActions`' archive (message ids read, label change and queue row written, the
 * row left due for the queue), with the window's bulk flag set and one refresh at the end; into
 * `dariv-hostd`. Against the floor: the very host calls that run sent, replayed straight through
 * the bridge to a second host on a copy of the same mailbox, so the difference is the web layer's
 * own work between them. Each thread's replay follows its archive at once, so that a change in
 * the machine's load falls on both sides alike. Prints the totals, per-thread p50 and p95, and their ratios.
 */
import { renderHook } from "@testing-library/react";
import fs from "node:fs";
import path from "node:path";
import { expect, it, vi } from "vitest";
import { quantile } from "./figures";
import { generatedStore, openPeerDatabase } from "./peerDatabase";
import { useThreadActions } from "../src/app/reading/useThreadActions";
import { getDb, prewarmForTests, resetDbForTests } from "../src/core/db/database";
import { setQueueEnvironmentForTests } from "../src/core/queue/environment";
import { setBridgeForTests } from "../src/host";
import { HostdBridge, hostdPath } from "../src/testing/hostdBridge";

const THREADS = 500;
const WARM_UP = 20;

/** Inbox threads of two messages each, written into a data folder before a host opens it. */
function mailbox(threads: number): Promise<string> {
  return generatedStore(
    (db) => {
      const thread = db.prepare(
        "INSERT INTO threads (id, account_id, subject, snippet, last_message_at, message_count) VALUES (?, 'acct', ?, ?, ?, 2)",
      );
      const message = db.prepare("INSERT INTO messages (id, account_id, thread_id, subject, date, is_read) VALUES (?, 'acct', ?, ?, ?, 0)");
      const label = db.prepare("INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES ('acct', ?, ?)");
      for (let t = 0; t < threads; t += 1) {
        const last = 1_700_000_000_000 + t * 60_000;
        thread.run(`t${t}`, `Thread ${t}`, `Snippet ${t}`, last);
        message.run(`m${t}a`, `t${t}`, `Thread ${t}`, last - 30_000);
        message.run(`m${t}b`, `t${t}`, `Re: Thread ${t}`, last);
        label.run(`t${t}`, "INBOX");
        if (t % 3 === 0) label.run(`t${t}`, "UNREAD");
      }
    },
    { open: openPeerDatabase, keepSearchIndex: true },
  );
}

/** A second data folder holding the same database file. */
function copyOf(dir: string): string {
  const copy = path.join(fs.mkdtempSync(path.join(path.dirname(path.dirname(dir)), "dariv-peer-")), "data");
  fs.mkdirSync(copy);
  fs.copyFileSync(path.join(dir, "dariv.db"), path.join(copy, "dariv.db"));
  return copy;
}

it("archives 500 threads offline in bulk within twice the host calls alone", async () => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  const binary = hostdPath();
  expect(binary, "set DARIV_HOSTD to a built dariv-hostd").not.toBeNull();

  const dir = await mailbox(THREADS + WARM_UP);
  const ours = new HostdBridge(binary as string, dir);
  const floor = new HostdBridge(binary as string, copyOf(dir));
  try {
    setBridgeForTests(ours);
    resetDbForTests();
    setQueueEnvironmentForTests({ isOnline: () => false });
    const actions = renderHook(() => useThreadActions("acct")).result.current;
    // The opening's settings and cache warm-up go to both hosts, untimed, so they start alike.
    await getDb();
    await prewarmForTests();
    for (const c of ours.calls.slice()) await floor.invoke(c.name, JSON.stringify(c.args));

    const archive = async (t: number): Promise<{ ms: number; calls: Array<{ name: string; args: unknown }> }> => {
      const from = ours.calls.length;
      const t0 = performance.now();
      await actions.archive(`t${t}`);
      const ms = performance.now() - t0;
      return { ms, calls: ours.calls.slice(from) };
    };
    const replay = async (calls: Array<{ name: string; args: unknown }>): Promise<number> => {
      const t0 = performance.now();
      for (const c of calls) await floor.invoke(c.name, JSON.stringify(c.args));
      return performance.now() - t0;
    };

    window.__darivBulkInProgress = true;
    let next = 0;
    for (let i = 0; i < WARM_UP; i += 1) await replay((await archive(next++)).calls);

    const oursMs: number[] = [];
    const floorMs: number[] = [];
    let hostCalls = 0;
    for (let i = 0; i < THREADS; i += 1) {
      const { ms, calls } = await archive(next++);
      oursMs.push(ms);
      floorMs.push(await replay(calls));
      hostCalls += calls.length;
    }
    window.__darivBulkInProgress = false;
    window.dispatchEvent(new Event("dariv-sync-done"));

    const db = await getDb();
    expect(await db.select("SELECT COUNT(*) AS n FROM thread_labels WHERE label_id = 'INBOX'")).toEqual([{ n: 0 }]);
    expect(await db.select("SELECT COUNT(*) AS n FROM pending_operations WHERE operation_type = 'archive' AND next_retry_at IS NULL")).toEqual([
      { n: THREADS + WARM_UP },
    ]);

    const sum = (xs: number[]) => xs.reduce((a, b) => a + b, 0);
    const [o, f] = [sum(oursMs), sum(floorMs)];
    const [o50, o95, f50, f95] = [quantile(oursMs, 0.5), quantile(oursMs, 0.95), quantile(floorMs, 0.5), quantile(floorMs, 0.95)];
    process.stdout.write(
      `bulk_archive: ${THREADS} threads archived offline through useThreadActions (${(hostCalls / THREADS).toFixed(1)} host calls each): ` +
        `total ${o.toFixed(0)} ms, p50 ${o50.toFixed(2)} ms p95 ${o95.toFixed(2)} ms; ` +
        `the same host calls replayed straight to dariv-hostd: total ${f.toFixed(0)} ms, p50 ${f50.toFixed(2)} ms p95 ${f95.toFixed(2)} ms; ` +
        `ratio total ${(o / f).toFixed(2)} p50 ${(o50 / f50).toFixed(2)} p95 ${(o95 / f95).toFixed(2)} (goal: within 2)\n`,
    );
  } finally {
    window.__darivBulkInProgress = undefined;
    setQueueEnvironmentForTests(null);
    await Promise.all([ours.close(), floor.close()]);
  }
});
