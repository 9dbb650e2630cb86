/**
 * The message search against SQLite itself, in the same run, on one generated store: 100,000
 * messages in 30,000 threads over two accounts, their words drawn Zipf-distributed from a Swedish
 * and English vocabulary.
 *
 * - searches: `searchMessages` with an account through the web layer and the real host for a rare
 *   word, a common word, two words and an operator-only query, p50 and p95; against Debian's
 *   `sqlite3` shell on the same file running the very statements that search sent, with the same
 *   values. The shell stays open and its runs alternate with ours, one for one, so both meet the
 *   same load and the same state of the file (the host folds the rebuild's log back while the
 *   first searches run). Each of its runs is timed from the statement line sent until the shell
 *   has written the last row, with the clock that times ours: the shell's own timer, printed
 *   beside, counts whole milliseconds, which at two or three of them moves a ratio by a third.
 *   Setting the values is left out of the shell's time; preparing the statement (which the host
 *   keeps prepared) is not.
 * - rebuild: `rebuildSearchIndexIfStale` filling the emptied index of the 100,000 messages through
 *   the host; against the same rebuild in the shell on a copy of the same file.
 *
 * Prints each figure as a ratio of ours to the shell's.
 */
import fs from "node:fs";
import path from "node:path";
import { expect, it, vi } from "vitest";
import { batchExecute } from "../src/core/db/batchExecute";
import { resetDbForTests } from "../src/core/db/database";
import { searchMessages } from "../src/core/search/hybridSearch";
import { rebuildSearchIndexIfStale } from "../src/core/search/rebuildSearchIndex";
import { setBridgeForTests } from "../src/host";
import { HostdBridge, hostdPath } from "../src/testing/hostdBridge";
import { quantile } from "./figures";
import { ShellSession, shellTimes, type ShellRun, type ShellStatement } from "./peerDatabase";
import { corpus, dataDirWith, MESSAGES } from "./searchCorpus";

const RUNS = Number(process.env.DARIV_BENCH_SEARCH_RUNS ?? 30);
const REBUILD_ROUNDS = Number(process.env.DARIV_BENCH_ROUNDS ?? 2);

const median = (xs: number[]) => quantile(xs, 0.5);

// ---------------------------------------------------------------------------------------------
// The shell

const SHELL_SETUP = [
  "PRAGMA synchronous = NORMAL;",
  "PRAGMA cache_size = -262144;",
  "PRAGMA temp_store = MEMORY;",
  "PRAGMA mmap_size = 1073741824;",
];

// ---------------------------------------------------------------------------------------------

it("searches and rebuilds the index through the web layer and the host, against the sqlite3 shell", async () => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  const binary = hostdPath();
  expect(binary, "set DARIV_HOSTD to a built dariv-hostd").not.toBeNull();

  const store = await corpus();
  // The store as the generator left it, before the host touches it: the shell's rebuilds start here.
  const pristine = dataDirWith(store.file);
  const host = new HostdBridge(binary as string, store.dir);
  try {
    setBridgeForTests(host);
    resetDbForTests();

    // Rebuild: ours through the host (the first round is the one a real start would see), the
    // shell's on a copy of the file that still has the emptied index.
    const ours: number[] = [];
    const theirs: number[] = [];
    for (let r = 0; r < REBUILD_ROUNDS; r += 1) {
      const shellDir = dataDirWith(path.join(pristine, "dariv.db"));
      try {
        const shellFile = path.join(shellDir, "dariv.db");
        theirs.push(
          shellTimes(shellFile, [{ query: "INSERT INTO messages_fts(messages_fts) VALUES('rebuild')" }, { query: "UPDATE fts_rebuild_flag SET pending = 0 WHERE id = 1" }], 1, { setup: SHELL_SETUP, warmups: 0 })[0] as number,
        );
      } finally {
        fs.rmSync(path.dirname(shellDir), { recursive: true, force: true });
      }
      if (r > 0) await batchExecute([{ sql: "UPDATE fts_rebuild_flag SET pending = 1 WHERE id = 1", params: [] }]);
      const t0 = performance.now();
      await rebuildSearchIndexIfStale();
      ours.push(performance.now() - t0);
    }
    const [o, t] = [median(ours), median(theirs)];
    process.stdout.write(
      `search: rebuild the index of ${MESSAGES} messages: web layer + dariv-hostd ${o.toFixed(0)} ms, sqlite3 shell ${t.toFixed(0)} ms, ` +
        `ratio ${(o / t).toFixed(2)}x (goal: within 1.2x)\n`,
    );

    // Two words have the tighter goal: one statement answers them, so all they add to the shell's
    // figure is the road through the host.
    const queries: Array<{ name: string; query: string; goal: number }> = [
      { name: `rare word "${store.rare}"`, query: store.rare, goal: 3 },
      { name: `common word "${store.common}"`, query: store.common, goal: 3 },
      { name: `two words "${store.pair}"`, query: store.pair, goal: 2 },
      { name: 'operator-only "bilaga från ekonomi"', query: "bilaga från ekonomi", goal: 3 },
    ];
    const shell = new ShellSession(store.file, SHELL_SETUP);
    try {
      await shell.ready;
      for (const { name, query, goal } of queries) {
        for (let i = 0; i < 3; i += 1) await searchMessages(query, "acct-a");
        // What one search sent is what the shell runs, every statement of it.
        const mark = host.calls.length;
        await searchMessages(query, "acct-a");
        const sent = host.calls
          .slice(mark)
          .filter((c) => c.name === "plugin:sql|select")
          .map((c) => c.args as ShellStatement);
        for (let i = 0; i < 3; i += 1) await shell.run(sent);
        const ourTimes: number[] = [];
        const shellRuns: ShellRun[] = [];
        let hits = 0;
        for (let i = 0; i < RUNS; i += 1) {
          const t0 = performance.now();
          hits = (await searchMessages(query, "acct-a")).length;
          ourTimes.push(performance.now() - t0);
          shellRuns.push(await shell.run(sent));
        }
        const wall = shellRuns.map((r) => r.wall);
        const own = shellRuns.map((r) => r.own);
        const [o50, o95, t50, t95] = [quantile(ourTimes, 0.5), quantile(ourTimes, 0.95), quantile(wall, 0.5), quantile(wall, 0.95)];
        process.stdout.write(
          `search: searchMessages ${name} (${hits} hits, ${sent.length} statement${sent.length === 1 ? "" : "s"}) on ${MESSAGES} messages: ` +
            `web layer + dariv-hostd p50 ${o50.toFixed(1)} ms p95 ${o95.toFixed(1)} ms, ` +
            `sqlite3 shell p50 ${t50.toFixed(1)} ms p95 ${t95.toFixed(1)} ms (its own timer p50 ${quantile(own, 0.5).toFixed(0)} ms p95 ${quantile(own, 0.95).toFixed(0)} ms), ` +
            `ratio p50 ${(o50 / t50).toFixed(2)}x p95 ${(o95 / t95).toFixed(2)}x (goal: within ${goal}x)\n`,
        );
      }
    } finally {
      shell.close();
    }
  } finally {
    await host.close();
    fs.rmSync(path.dirname(pristine), { recursive: true, force: true });
  }
});
