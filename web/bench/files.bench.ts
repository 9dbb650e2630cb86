// @vitest-environment jsdom
/**
 * The Files view's mail-file list against SQLite itself, in the same run, on one generated store
 * of 100,000 attachments (two a message, over two accounts; one in ten under the 50 KiB floor,
 * one in twenty inline, one in fifty unnamed):
 *
 * - first page: `loadMailFiles` through the web layer and the real host, until its page of the
 *   600 newest files reaches `onPartial`;
 * - full list: the same call until it answers the whole list, sorted newest first;
 *
 * against the statements it sent, with the same values, in Debian's `sqlite3` shell on the same
 * file (the shell's own timer). Prints each as a ratio of ours to the shell's, p50 and p95.
 */
import { expect, it } from "vitest";
import { backgroundSettledForTests } from "../src/core/backgroundWork";
import { prewarmForTests, resetDbForTests } from "../src/core/db/database";
import { setBridgeForTests } from "../src/host";
import { seededRandom } from "../src/testing/seededRandom";
import { loadMailFiles, resetFileListsForTests } from "../src/app/files/fileRecords";
import { hostOnStore, statementOf } from "./benchHost";
import { quantile } from "./figures";
import { ATTACHMENT_KINDS, generatedStore, shellTimes, type ShellStatement } from "./peerDatabase";

const RUNS = Number(process.env.DARIV_BENCH_FILES_RUNS ?? 16);
const ATTACHMENTS = 100_000;
const BASE = 1_700_000_000_000;

function store(): Promise<string> {
  return generatedStore((db) => {
    const message = db.prepare(
      "INSERT INTO messages (id, account_id, thread_id, from_address, from_name, subject, date) VALUES (?, ?, ?, ?, ?, ?, ?)",
    );
    const attachment = db.prepare(
      `INSERT INTO attachments (id, message_id, account_id, filename, mime_type, size, is_inline, gmail_attachment_id)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?)`,
    );
    const random = seededRandom(23);
    for (let m = 0; m < ATTACHMENTS / 2; m += 1) {
      const account = m % 3 === 2 ? "acct-b" : "acct-a";
      // Not in date order: the list's order comes from the statements, not from the rows' order.
      const date = BASE + Math.floor(random() * 3e10);
      const sender = m % 5000;
      message.run(`m${m}`, account, `t${m}`, `person${sender}@example${sender % 40}.org`, `Person ${sender}`, `Subject ${m}`, date);
      for (let j = 0; j < 2; j += 1) {
        const n = m * 2 + j;
        const [ext, mime] = ATTACHMENT_KINDS[n % ATTACHMENT_KINDS.length]!;
        const size = n % 10 === 0 ? 20_000 : 51_200 + Math.floor(random() * 4_000_000);
        attachment.run(`a${n}`, `m${m}`, account, n % 50 === 0 ? null : `File ${n}.${ext}`, mime, size, n % 20 === 0 ? 1 : 0, `p${n}`);
      }
    }
  });
}

async function oneRound(): Promise<{ first: number; full: number; count: number }> {
  resetFileListsForTests();
  const t0 = performance.now();
  let first = 0;
  const list = await loadMailFiles({ onPartial: () => (first = performance.now() - t0) });
  return { first, full: performance.now() - t0, count: list.length };
}

it("lists the first page and the whole list of 100,000 attachments through the web layer and the host, against the sqlite3 shell", async () => {
  const { file, host, bridge } = await hostOnStore(store);
  try {
    setBridgeForTests(bridge);
    resetDbForTests();
    await oneRound();
    await prewarmForTests();
    const mark = bridge.sent.length;
    const { count } = await oneRound();
    const selects = bridge.sent.slice(mark).filter((s) => s.name === "plugin:sql|select" && s.args.query?.includes("FROM attachments a"));
    expect(selects).toHaveLength(2);
    const [page, whole] = selects.map((s): ShellStatement => statementOf(s));

    const first: number[] = [];
    const full: number[] = [];
    const shellPage: number[] = [];
    const shellWhole: number[] = [];
    const perRound = Math.max(1, Math.ceil(RUNS / 4));
    for (let round = 0; round < 4; round += 1) {
      for (let i = 0; i < perRound; i += 1) {
        const r = await oneRound();
        first.push(r.first);
        full.push(r.full);
      }
      shellPage.push(...shellTimes(file, [page!], perRound));
      shellWhole.push(...shellTimes(file, [page!, whole!], perRound));
    }
    for (const [name, ours, shell] of [
      ["first page of 600 files", first, shellPage],
      [`whole list of ${count} files`, full, shellWhole],
    ] as const) {
      const [o50, o95, s50, s95] = [quantile(ours, 0.5), quantile(ours, 0.95), quantile(shell, 0.5), quantile(shell, 0.95)];
      process.stdout.write(
        `files: loadMailFiles ${name} on ${ATTACHMENTS} attachments: web layer + dariv-hostd p50 ${o50.toFixed(1)} ms p95 ${o95.toFixed(1)} ms, ` +
          `sqlite3 shell (same statements) p50 ${s50.toFixed(1)} ms p95 ${s95.toFixed(1)} ms, ratio p50 ${(o50 / s50).toFixed(2)}x p95 ${(o95 / s95).toFixed(2)}x\n`,
      );
    }
  } finally {
    await backgroundSettledForTests();
    await host.close();
  }
});
