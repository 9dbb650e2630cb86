/**
 * The earlier mail list's first page against SQLite itself, in the same run, on one generated
 * store of 100,000 inbox threads: `loadThreadPage` of the inbox through the web layer and the real
 * host (the page query, then the labels of the page's threads in one query), against one
 * statement that answers the same 50 rows with their labels grouped, in Debian's `sqlite3` shell
 * on the same file (the shell's own timer).
 *
 * Prints the figures as a ratio of ours to the shell's, p50 and p95, with the absolute beside.
 */
import { expect, it } from "vitest";
import { backgroundSettledForTests } from "../src/core/backgroundWork";
import { prewarmForTests, resetDbForTests } from "../src/core/db/database";
import { setBridgeForTests } from "../src/host";
import { loadThreadPage } from "../src/kit/thread/emailListData";
import { hostOnStore, statementOf } from "./benchHost";
import { quantile } from "./figures";
import { generatedInbox, shellTimes } from "./peerDatabase";

const RUNS = Number(process.env.DARIV_BENCH_LIST_RUNS ?? 40);
const THREADS = 100_000;
const ACCOUNT = "acct-a";

const store = () =>
  generatedInbox({ account: ACCOUNT, own: "me@acct-a.example", threads: THREADS, seed: 5, subject: (t) => `Thread ${t} about the plan` });

const firstPage = () => loadThreadPage({ accountId: ACCOUNT, view: "inbox" });

it("loads the mail list's first page through the web layer and the host, against one grouped statement in the sqlite3 shell", async () => {
  const { file, host, bridge } = await hostOnStore(store);
  try {
    setBridgeForTests(bridge);
    resetDbForTests();
    await firstPage();
    await prewarmForTests();
    for (let i = 0; i < 3; i += 1) await firstPage();

    const mark = bridge.sent.length;
    const page = await firstPage();
    expect(page.threads).toHaveLength(50);
    const selects = bridge.sent.slice(mark).filter((s) => s.name === "plugin:sql|select");
    expect(selects).toHaveLength(2);
    const pageQuery = statementOf(selects[0]);
    // The same rows, each with its label ids gathered by the database in the same statement.
    const grouped = {
      query: `SELECT p.*, (SELECT group_concat(tl.label_id) FROM thread_labels tl WHERE tl.account_id = p.account_id AND tl.thread_id = p.id) AS label_ids FROM (${pageQuery.query.trim().replace(/;$/, "")}) p`,
      values: pageQuery.values,
    };

    const ours: number[] = [];
    const shell: number[] = [];
    const perRound = Math.max(1, Math.ceil(RUNS / 4));
    // Alternating in rounds, so a change in the machine's load falls on both sides alike.
    for (let round = 0; round < 4; round += 1) {
      for (let i = 0; i < perRound; i += 1) {
        const t0 = performance.now();
        await firstPage();
        ours.push(performance.now() - t0);
      }
      shell.push(...shellTimes(file, [grouped], perRound));
    }
    const [o50, o95, s50, s95] = [quantile(ours, 0.5), quantile(ours, 0.95), quantile(shell, 0.5), quantile(shell, 0.95)];
    process.stdout.write(
      `mail_list: first page of 50 inbox threads with their labels on ${THREADS} threads: ` +
        `loadThreadPage through the web layer + dariv-hostd (the page query and one query for the page's labels) p50 ${o50.toFixed(1)} ms p95 ${o95.toFixed(1)} ms, ` +
        `sqlite3 shell (one statement, labels grouped) p50 ${s50.toFixed(2)} ms p95 ${s95.toFixed(2)} ms, ` +
        `ratio p50 ${(o50 / s50).toFixed(1)}x p95 ${(o95 / s95).toFixed(1)}x\n`,
    );
  } finally {
    await backgroundSettledForTests();
    await host.close();
  }
});
