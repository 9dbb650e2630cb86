/**
 * The mail list at 100,000 inbox threads in headless Chromium (Debian's, through playwright-core),
 * the page's host bridge forwarded to `dariv-hostd` on a generated store:
 *
 * - first paint: from mounting the inbox (`useV2Threads` and `ThreadList`) to its first row drawn,
 *   the page query included;
 * - scroll: with every thread paged in, the intervals between animation frames while the list is
 *   scrolled from the top to the end at a steady pace (mean and p95);
 *
 * against a plain TanStack Virtual list, one line of text per row, of the same rows read with the
 * same page query from the same host. Chromium runs without its frame-rate limit, so that an
 * interval is the frame's own work rather than the display's beat.
 *
 * Prints each figure and its ratio of ours to the plain list's.
 */
import { existsSync } from "node:fs";
import path from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { expect, it } from "vitest";
import { migratedDataDir } from "../src/testing/dbPeers";
import { bundlePage, chromiumPath as executablePath } from "../src/testing/pageBundle";
import { HostdBridge, hostdPath } from "../src/testing/hostdBridge";
import { seededRandom } from "../src/testing/seededRandom";
import { GENERATED_MESSAGE_INSERT, insertGeneratedMessages, openGeneratorDatabase, suspendSearchIndex } from "./peerDatabase";

const THREADS = Number(process.env.DARIV_BENCH_LIST_THREADS ?? 100_000);
const PAINT_RUNS = Number(process.env.DARIV_BENCH_LIST_PAINTS ?? 10);
/** Rows a frame while scrolling: a brisk fling, which brings new rows into every frame. */
const STEP_ROWS = Number(process.env.DARIV_BENCH_LIST_STEP_ROWS ?? 20);
const ROW_PX = 65;
const ACCOUNT = "acct-a";
const OWN = "me@acct-a.example";
const BASE = 1_700_000_000_000;

const started = performance.now();
/** Where the run stands, on stderr: a stalled run shows its phase. */
const progress = (what: string) =>
  process.stderr.write(`thread_list progress: ${((performance.now() - started) / 1000).toFixed(1)} s ${what}\n`);

const quantile = (xs: readonly number[], q: number) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))] as number;
};
const mean = (xs: readonly number[]) => xs.reduce((a, b) => a + b, 0) / xs.length;

/** 100,000 inbox threads of one account, one to five messages each, a fifth unread. */
async function store(): Promise<string> {
  const dir = await migratedDataDir();
  const db = openGeneratorDatabase(path.join(dir, "dariv.db"));
  try {
    const restoreSearchIndex = suspendSearchIndex(db);
    const thread = db.prepare(
      `INSERT INTO threads (id, account_id, subject, snippet, last_message_at, message_count, is_read, is_starred, has_attachments, is_pinned, is_snoozed, snooze_until, snooze_returned_at)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, NULL, NULL)`,
    );
    const label = db.prepare("INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES (?, ?, 'INBOX')");
    const message = db.prepare(GENERATED_MESSAGE_INSERT);
    const random = seededRandom(27);
    db.transaction(() => {
      let n = 0;
      for (let t = 0; t < THREADS; t += 1) {
        const last = BASE + t * 60_000;
        const count = 1 + Math.floor(random() * 5);
        const read = random() < 0.8 ? 1 : 0;
        const subject = `Re: Thread ${t} about the quarterly plan for the northern region`;
        thread.run(`t${t}`, ACCOUNT, subject, `Snippet ${t}`, last, count, read, t % 17 === 0 ? 1 : 0, t % 9 === 0 ? 1 : 0);
        label.run(ACCOUNT, `t${t}`);
        n = insertGeneratedMessages(message, n, { t, account: ACCOUNT, own: OWN, count, last, subject, read, to: () => OWN });
      }
    })();
    restoreSearchIndex();
    db.pragma("wal_checkpoint(TRUNCATE)");
  } finally {
    db.close();
  }
  return dir;
}

type Which = "ours" | "plain";

async function openPage(
  browser: Browser,
  host: HostdBridge,
  built: { code: string; css: string },
  errors: string[],
): Promise<Page> {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.setDefaultTimeout(600_000);
  page.on("pageerror", (error) => {
    errors.push(error.message);
    progress(`page error: ${error.message}`);
  });
  page.on("console", (message) => {
    if (message.type() === "warning" || message.type() === "error") progress(`page ${message.type()}: ${message.text()}`);
  });
  await page.exposeFunction("darivHostdInvoke", (name: string, argsJson: string) => host.invoke(name, argsJson));
  await page.setContent(
    `<!doctype html><html><head><style>body{margin:0}</style><style>${built.css}</style></head><body></body></html>`,
  );
  await page.addScriptTag({ content: built.code });
  await page.waitForFunction(() => window.threadListBench !== undefined);
  return page;
}

const mount = (page: Page, which: Which) => page.evaluate((w) => window.threadListBench.mount(w), which);
const unmount = (page: Page) => page.evaluate(() => window.threadListBench.unmount());

it("paints and scrolls 100,000 inbox threads through the host, against a plain virtual list", async () => {
  const binary = hostdPath();
  expect(binary, "set DARIV_HOSTD to a built dariv-hostd").not.toBeNull();
  expect(existsSync(executablePath), `no Chromium at ${executablePath}`).toBe(true);

  const [dir, built] = await Promise.all([store(), bundlePage(new URL("./threadList.page.tsx", import.meta.url), "threadListBenchBundle")]);
  progress("store and bundle made");
  const host = new HostdBridge(binary as string, dir);
  let browser: Browser | undefined;
  try {
    browser = await chromium.launch({
      executablePath,
      args: ["--no-sandbox", "--disable-gpu-vsync", "--disable-frame-rate-limit"],
    });
    const pageErrors: string[] = [];
    const page = await openPage(browser, host, built, pageErrors);

    // Warm both: the connection, the host's page cache, the bundle's code paths.
    for (const which of ["ours", "plain", "ours", "plain"] as const) {
      await mount(page, which);
      await unmount(page);
    }
    progress("warmed up");
    const paint: Record<Which, number[]> = { ours: [], plain: [] };
    for (let i = 0; i < PAINT_RUNS; i += 1) {
      // Alternating, so that a change in the machine's load falls on both alike.
      for (const which of i % 2 === 0 ? (["ours", "plain"] as const) : (["plain", "ours"] as const)) {
        paint[which].push(await mount(page, which));
        await unmount(page);
      }
    }

    progress("first paints measured");
    const scroll: Record<Which, number[]> = { ours: [], plain: [] };
    for (const which of ["plain", "ours"] as const) {
      await mount(page, which);
      const count = await page.evaluate(() => window.threadListBench.pageInAll());
      progress(`${which}: ${count} threads paged in`);
      expect(count, `${which}: threads paged in`).toBe(THREADS);
      const run = await page.evaluate((step) => window.threadListBench.scroll(step), STEP_ROWS * ROW_PX);
      expect(run.lastIndex, `${which}: the last row reached`).toBe("t0");
      progress(`${which}: scrolled in ${run.intervals.length} frames`);
      scroll[which] = run.intervals;
      await unmount(page);
    }

    expect(pageErrors).toEqual([]);
    const ratio = (a: number, b: number) => `${(a / b).toFixed(2)}x`;
    const [o50, p50] = [quantile(paint.ours, 0.5), quantile(paint.plain, 0.5)];
    const [o95, p95] = [quantile(paint.ours, 0.95), quantile(paint.plain, 0.95)];
    process.stdout.write(
      `thread_list: first paint of the inbox (mount to first row painted, page query included) on ${THREADS} threads: ` +
        `useV2Threads + ThreadList p50 ${o50.toFixed(1)} ms p95 ${o95.toFixed(1)} ms, ` +
        `plain TanStack Virtual list p50 ${p50.toFixed(1)} ms p95 ${p95.toFixed(1)} ms, ` +
        `ratio p50 ${ratio(o50, p50)} p95 ${ratio(o95, p95)} (goal: within 1.5x)\n`,
    );
    const [om, pm] = [mean(scroll.ours), mean(scroll.plain)];
    const [os, ps] = [quantile(scroll.ours, 0.95), quantile(scroll.plain, 0.95)];
    process.stdout.write(
      `thread_list: steady scroll top to end of ${THREADS} threads at ${STEP_ROWS} rows a frame, frame intervals: ` +
        `ThreadList mean ${om.toFixed(2)} ms p95 ${os.toFixed(2)} ms over ${scroll.ours.length} frames, ` +
        `plain list mean ${pm.toFixed(2)} ms p95 ${ps.toFixed(2)} ms over ${scroll.plain.length} frames, ` +
        `ratio mean ${ratio(om, pm)} p95 ${ratio(os, ps)} (goal: within 1.5x, p95 under 16 ms)\n`,
    );
  } finally {
    await browser?.close();
    await host.close();
  }
  // Paging in 100,000 threads, 500 at a time with their senders, is most of the run.
}, 1_500_000);
