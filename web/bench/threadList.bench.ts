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
import type { Page } from "playwright-core";
import { expect, it } from "vitest";
import { progressOf, withBenchPage } from "./benchBrowser";
import { ACCOUNT, OWN } from "./benchPage";
import { mean, quantile } from "./figures";
import { generatedInbox } from "./peerDatabase";

const THREADS = Number(process.env.DARIV_BENCH_LIST_THREADS ?? 100_000);
const PAINT_RUNS = Number(process.env.DARIV_BENCH_LIST_PAINTS ?? 10);
/** Rows a frame while scrolling: a brisk fling, which brings new rows into every frame. */
const STEP_ROWS = Number(process.env.DARIV_BENCH_LIST_STEP_ROWS ?? 20);
const ROW_PX = 65;

const progress = progressOf("thread_list");

/** 100,000 inbox threads of one account, one to five messages each, a fifth unread. */
const store = () =>
  generatedInbox({
    account: ACCOUNT,
    own: OWN,
    threads: THREADS,
    seed: 27,
    subject: (t) => `Re: Thread ${t} about the quarterly plan for the northern region`,
    read: (random) => (random() < 0.8 ? 1 : 0),
    starred: (t) => (t % 17 === 0 ? 1 : 0),
    attachments: (t) => (t % 9 === 0 ? 1 : 0),
  });

type Which = "ours" | "plain";

const mount = (page: Page, which: Which) => page.evaluate((w) => window.threadListBench.mount(w), which);
const unmount = (page: Page) => page.evaluate(() => window.threadListBench.unmount());

it("paints and scrolls 100,000 inbox threads through the host, against a plain virtual list", async () => {
  const entry = new URL("./threadList.page.tsx", import.meta.url);
  const run = { entry, bundle: "threadListBenchBundle", ready: "threadListBench", store, progress, timeout: 600_000, reportConsole: true };
  await withBenchPage(run, async (page, pageErrors) => {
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
      const scrolled = await page.evaluate((step) => window.threadListBench.scroll(step), STEP_ROWS * ROW_PX);
      expect(scrolled.lastIndex, `${which}: the last row reached`).toBe("t0");
      progress(`${which}: scrolled in ${scrolled.intervals.length} frames`);
      scroll[which] = scrolled.intervals;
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
  });
  // Paging in 100,000 threads, 500 at a time with their senders, is most of the run.
}, 1_500_000);
