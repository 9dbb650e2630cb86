/**
 * "j" held for 3 s at 33 key presses a second over an inbox of 2,000 threads, in headless
 * Chromium (Debian's, through playwright-core), the page's host bridge forwarded to
 * `dariv-hostd` on a generated store. The inbox, the selection model and `ThreadList` run as
 * the main window composes them; the reading pane's message loading runs with every change of
 * the active thread.
 *
 * - React commits per animation frame while the key is held (mean and largest);
 * - intervals between animation frames (p95);
 *
 * for the selection model (steps summed per animation frame) against the same page selecting the
 * next thread at once on every key press. Chromium keeps its display beat here: what is measured
 * is whether a frame is missed, not how fast an unbounded loop spins.
 *
 * Prints each figure and its ratio of the model's to the per-key peer's.
 */
import { existsSync } from "node:fs";
import path from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { expect, it } from "vitest";
import { migratedDataDir } from "../src/testing/dbPeers";
import { HostdBridge, hostdPath } from "../src/testing/hostdBridge";
import { bundlePage, chromiumPath as executablePath } from "../src/testing/pageBundle";
import { seededRandom } from "../src/testing/seededRandom";
import { GENERATED_MESSAGE_INSERT, insertGeneratedMessages, openGeneratorDatabase, suspendSearchIndex } from "./peerDatabase";
import type { HoldResult, Which } from "./selectKeys.page";

const THREADS = Number(process.env.DARIV_BENCH_SELECT_THREADS ?? 2000);
const HOLD_MS = Number(process.env.DARIV_BENCH_SELECT_HOLD_MS ?? 3000);
const KEY_HZ = Number(process.env.DARIV_BENCH_SELECT_HZ ?? 33);
const ROUNDS = Number(process.env.DARIV_BENCH_SELECT_ROUNDS ?? 3);
const ACCOUNT = "acct-a";
const OWN = "me@acct-a.example";
const BASE = 1_700_000_000_000;

const started = performance.now();
const progress = (what: string) =>
  process.stderr.write(`select_keys progress: ${((performance.now() - started) / 1000).toFixed(1)} s ${what}\n`);

const quantile = (xs: readonly number[], q: number) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))] as number;
};
const mean = (xs: readonly number[]) => xs.reduce((a, b) => a + b, 0) / xs.length;

/** 2,000 read inbox threads of one account, one to five messages each. */
async function store(): Promise<string> {
  const dir = await migratedDataDir();
  const db = openGeneratorDatabase(path.join(dir, "dariv.db"));
  try {
    const restoreSearchIndex = suspendSearchIndex(db);
    const thread = db.prepare(
      `INSERT INTO threads (id, account_id, subject, snippet, last_message_at, message_count, is_read, is_starred, has_attachments, is_pinned, is_snoozed, snooze_until, snooze_returned_at)
       VALUES (?, ?, ?, ?, ?, ?, 1, 0, 0, 0, 0, NULL, NULL)`,
    );
    const label = db.prepare("INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES (?, ?, 'INBOX')");
    const message = db.prepare(GENERATED_MESSAGE_INSERT);
    const random = seededRandom(28);
    db.transaction(() => {
      let n = 0;
      for (let t = 0; t < THREADS; t += 1) {
        const last = BASE + t * 60_000;
        const count = 1 + Math.floor(random() * 5);
        const subject = `Thread ${t} about the quarterly plan for the northern region`;
        thread.run(`t${t}`, ACCOUNT, subject, `Snippet ${t}`, last, count);
        label.run(ACCOUNT, `t${t}`);
        n = insertGeneratedMessages(message, n, { t, account: ACCOUNT, own: OWN, count, last, subject, read: 1, to: () => OWN });
      }
    })();
    restoreSearchIndex();
    db.pragma("wal_checkpoint(TRUNCATE)");
  } finally {
    db.close();
  }
  return dir;
}

async function openPage(browser: Browser, host: HostdBridge, built: { code: string; css: string }, errors: string[]): Promise<Page> {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.setDefaultTimeout(300_000);
  page.on("pageerror", (error) => {
    errors.push(error.message);
    progress(`page error: ${error.message}`);
  });
  await page.exposeFunction("darivHostdInvoke", (name: string, argsJson: string) => host.invoke(name, argsJson));
  await page.setContent(`<!doctype html><html><head><style>body{margin:0}</style><style>${built.css}</style></head><body></body></html>`);
  await page.addScriptTag({ content: built.code });
  await page.waitForFunction(() => window.selectKeysBench !== undefined);
  return page;
}

it("moves through 2,000 threads with j held, against selecting on every key press", async () => {
  const binary = hostdPath();
  expect(binary, "set DARIV_HOSTD to a built dariv-hostd").not.toBeNull();
  expect(existsSync(executablePath), `no Chromium at ${executablePath}`).toBe(true);

  const [dir, built] = await Promise.all([store(), bundlePage(new URL("./selectKeys.page.tsx", import.meta.url), "selectKeysBenchBundle")]);
  progress("store and bundle made");
  const host = new HostdBridge(binary as string, dir);
  let browser: Browser | undefined;
  try {
    browser = await chromium.launch({ executablePath, args: ["--no-sandbox", "--disable-gpu-vsync", "--disable-frame-rate-limit"] });
    const errors: string[] = [];
    const page = await openPage(browser, host, built, errors);
    const runs: Record<Which, HoldResult[]> = { batched: [], perKey: [] };
    const idle: number[] = [];
    // A warm-up round of each, then alternating rounds, so that a change in the machine's load
    // falls on both alike.
    for (let round = -1; round < ROUNDS; round += 1) {
      for (const which of round % 2 === 0 ? (["batched", "perKey"] as const) : (["perKey", "batched"] as const)) {
        const count = await page.evaluate((w) => window.selectKeysBench.mount(w), which);
        expect(count, `${which}: threads listed`).toBe(THREADS);
        // The same page with no key held: what a frame costs here anyway.
        const still = await page.evaluate((ms) => window.selectKeysBench.hold(ms, 0), HOLD_MS);
        if (round >= 0) idle.push(...still.intervals);
        const run = await page.evaluate(([ms, hz]) => window.selectKeysBench.hold(ms, hz), [HOLD_MS, KEY_HZ] as const);
        await page.evaluate(() => window.selectKeysBench.unmount());
        // Every key press moves one row: the batched model may land them in fewer frames, never fewer rows.
        expect(run.to - run.from, `${which}: rows moved`).toBe(run.keys);
        if (round >= 0) runs[which].push(run);
        progress(`${which} round ${round}: ${run.keys} keys over ${run.intervals.length} frames`);
      }
    }
    expect(errors).toEqual([]);

    const all = (which: Which, pick: (r: HoldResult) => number[]) => runs[which].flatMap(pick);
    const perFrame = (which: Which) => all(which, (r) => r.commitsPerFrame);
    const intervals = (which: Which) => all(which, (r) => r.intervals);
    const ratio = (a: number, b: number) => `${(a / b).toFixed(2)}x`;
    const [bc, pc] = [mean(perFrame("batched")), mean(perFrame("perKey"))];
    const [bmax, pmax] = [Math.max(...perFrame("batched")), Math.max(...perFrame("perKey"))];
    const [b95, p95] = [quantile(intervals("batched"), 0.95), quantile(intervals("perKey"), 0.95)];
    process.stdout.write(
      `select_keys: j held ${HOLD_MS} ms at ${KEY_HZ} Hz over ${THREADS} threads (${ROUNDS} rounds each), React commits per animation frame: ` +
        `selection model mean ${bc.toFixed(3)} max ${bmax}, per-key selection mean ${pc.toFixed(3)} max ${pmax}, ` +
        `ratio mean ${ratio(bc, pc)} (goal: at most one commit a frame)\n`,
    );
    process.stdout.write(
      `select_keys: frame intervals while held: selection model p95 ${b95.toFixed(2)} ms over ${intervals("batched").length} frames, ` +
        `per-key selection p95 ${p95.toFixed(2)} ms over ${intervals("perKey").length} frames, ratio p95 ${ratio(b95, p95)}; ` +
        `the same page with no key held p95 ${quantile(idle, 0.95).toFixed(2)} ms (goal: p95 under 16 ms)\n`,
    );
  } finally {
    await browser?.close();
    await host.close();
  }
}, 900_000);
