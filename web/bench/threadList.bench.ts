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
import { listFigures, paintsAndScrolls, progressOf, withBenchPage, type Which } from "./benchBrowser";
import { ACCOUNT, OWN } from "./benchPage";
import { generatedInbox } from "./peerDatabase";

const THREADS = Number(process.env.DARIV_BENCH_LIST_THREADS ?? 100_000);
const PAINT_RUNS = Number(process.env.DARIV_BENCH_LIST_PAINTS ?? 10);
/** Rows a frame while scrolling: a brisk fling, which brings new rows into every frame. */
const STEP_ROWS = Number(process.env.DARIV_BENCH_LIST_STEP_ROWS ?? 20);
const ROW_PX = 65;
/** DARIV_BENCH_LIST_PROFILE=1: one more traced scroll of each list, its main thread's time a frame by phase. */
const PROFILE = process.env.DARIV_BENCH_LIST_PROFILE === "1";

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

it("paints and scrolls 100,000 inbox threads through the host, against a plain virtual list", async () => {
  const entry = new URL("./threadList.page.tsx", import.meta.url);
  const run = { entry, bundle: "threadListBenchBundle", ready: "threadListBench", store, progress, timeout: 600_000, reportConsole: true };
  await withBenchPage(run, async (page, pageErrors) => {
    const { paint, scroll } = await paintsAndScrolls(page, "threadListBench", PAINT_RUNS, progress, async (which) => {
      const count = await page.evaluate(() => window.threadListBench.pageInAll());
      progress(`${which}: ${count} threads paged in`);
      expect(count, `${which}: threads paged in`).toBe(THREADS);
      const scrolled = await page.evaluate((step) => window.threadListBench.scroll(step), STEP_ROWS * ROW_PX);
      expect(scrolled.lastIndex, `${which}: the last row reached`).toBe("t0");
      progress(`${which}: scrolled in ${scrolled.intervals.length} frames`);
      if (PROFILE) process.stdout.write(await phasesOfScroll(page, which));
      return scrolled.intervals;
    });

    expect(pageErrors).toEqual([]);
    const f = listFigures(paint, scroll);
    process.stdout.write(
      `thread_list: first paint of the inbox (mount to first row painted, page query included) on ${THREADS} threads: ` +
        `useV2Threads + ThreadList ${f.paint}, ${f.ratioPaint} (goal: within 1.5x)\n`,
    );
    process.stdout.write(
      `thread_list: steady scroll top to end of ${THREADS} threads at ${STEP_ROWS} rows a frame, frame intervals: ` +
        `ThreadList ${f.scroll}, ${f.plain}, ${f.ratioScroll} (goal: within 1.5x, p95 under 16 ms)\n`,
    );
  });
  // Paging in 100,000 threads, 500 at a time with their senders, is most of the run.
}, 1_500_000);

interface TraceEvent {
  name: string;
  ph: string;
  ts: number;
  dur?: number;
  tid: number;
  args?: { name?: string };
}

/** The phase a trace event of the page's main thread belongs to, by its name. */
function phaseOf(name: string): string {
  if (/^(FunctionCall|EvaluateScript|FireAnimationFrame|EventDispatch|RunMicrotasks|TimerFire|v8\.|V8\.)/.test(name)) return "script";
  if (/^(UpdateLayoutTree|Document::(recalcStyle|rebuildLayoutTree|updateStyle|updateStyleInvalidationIfNeeded))/.test(name)) return "style";
  if (/^(Layout|LocalFrameView::performLayout|InlineNode::)/.test(name)) return "layout";
  if (/^(PrePaint|Blink\.PrePaint|CullRectUpdate)/.test(name)) return "pre-paint";
  if (/^(Paint|Blink\.Paint|PaintImage|LocalFrameView::RunPaintLifecyclePhase)/.test(name)) return "paint";
  if (/^(PaintArtifactCompositor|Blink\.CompositingInputs|Layerize|UpdateLayer|Commit|ProxyMain::BeginMainFrame::commit)/.test(name)) return "compositing";
  return "other";
}

/**
 * One more scroll of the mounted list under Chromium's trace: the page's main thread's time a
 * frame by phase (each event's own time, its children's taken off), as lines to print.
 */
async function phasesOfScroll(page: Page, which: Which): Promise<string> {
  const cdp = await page.context().newCDPSession(page);
  const events: TraceEvent[] = [];
  cdp.on("Tracing.dataCollected", (data) => events.push(...(data.value as unknown as TraceEvent[])));
  const complete = new Promise<void>((resolve) => cdp.once("Tracing.tracingComplete", () => resolve()));
  await cdp.send("Tracing.start", { categories: "devtools.timeline,disabled-by-default-devtools.timeline,blink,v8.execute", transferMode: "ReportEvents" });
  const { intervals } = await page.evaluate((step) => window.threadListBench.scroll(step), STEP_ROWS * ROW_PX);
  await cdp.send("Tracing.end");
  await complete;
  await cdp.detach();

  const main = events.find((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain")?.tid;
  const spans = events.filter((e) => e.tid === main && e.ph === "X" && e.dur !== undefined).sort((a, b) => a.ts - b.ts || b.dur! - a.dur!);
  const own = new Map<string, number>();
  const open: { event: TraceEvent; children: number }[] = [];
  const closeUntil = (ts: number) => {
    for (let top = open.at(-1); top && top.event.ts + top.event.dur! <= ts; top = open.at(-1)) {
      open.pop();
      const phase = phaseOf(top.event.name);
      own.set(phase, (own.get(phase) ?? 0) + top.event.dur! - top.children);
      const parent = open.at(-1);
      if (parent) parent.children += top.event.dur!;
    }
  };
  for (const event of spans) {
    closeUntil(event.ts);
    open.push({ event, children: 0 });
  }
  closeUntil(Infinity);
  const perFrame = (us: number) => `${(us / 1000 / intervals.length).toFixed(2)} ms`;
  const phases = [...own].sort((a, b) => b[1] - a[1]).map(([phase, us]) => `${phase} ${perFrame(us)}`);
  return `thread_list: ${which}, traced scroll of ${intervals.length} frames, main thread a frame: ${phases.join(", ")}\n`;
}
