/**
 * The driver's side of the page benchmarks: a bundled page in headless Chromium whose host
 * bridge is forwarded to `dariv-hostd` on a generated store.
 */
import { existsSync } from "node:fs";
import { chromium, type Browser, type Page } from "playwright-core";
import { expect } from "vitest";
import { HostdBridge, hostdPath } from "../src/testing/hostdBridge";
import { bundlePage, chromiumPath as executablePath } from "../src/testing/pageBundle";
import { mean, quantile } from "./figures";

/** Where a run stands, on stderr, seconds from now on: a stalled run shows its phase. */
export function progressOf(name: string): (what: string) => void {
  const started = performance.now();
  return (what) => process.stderr.write(`${name} progress: ${((performance.now() - started) / 1000).toFixed(1)} s ${what}\n`);
}

export interface BenchPageRun {
  /** The page module, bundled as the application ships. */
  entry: URL;
  /** The bundle's global name. */
  bundle: string;
  /** The global the page sets once it is ready for the driver. */
  ready: string;
  /** Makes the data folder the host opens. */
  store: () => Promise<string>;
  progress: (what: string) => void;
  /** How long one step of the page may take, ms. */
  timeout: number;
  /** Passes the page's console warnings and errors on to `progress`. */
  reportConsole?: boolean;
  /**
   * Chromium keeps its display beat (a frame every 16.7 ms at most): for figures that count
   * what happens within a frame, which an unbounded frame loop would spread over more frames.
   */
  displayBeat?: boolean;
}

/** Lets frames follow one another as fast as their work allows, so that an interval is that work. */
export const UNBOUNDED_FRAMES = ["--disable-gpu-vsync", "--disable-frame-rate-limit"];

/**
 * Runs `body` on the page, Chromium without its frame-rate limit so that a frame interval is
 * the frame's own work (unless the run keeps the display beat); errors the page throws are collected in `pageErrors` for `body` to check.
 */
export async function withBenchPage(run: BenchPageRun, body: (page: Page, pageErrors: string[]) => Promise<void>): Promise<void> {
  const binary = hostdPath();
  expect(binary, "set DARIV_HOSTD to a built dariv-hostd").not.toBeNull();
  expect(existsSync(executablePath), `no Chromium at ${executablePath}`).toBe(true);

  const [dir, built] = await Promise.all([run.store(), bundlePage(run.entry, run.bundle)]);
  run.progress("store and bundle made");
  const host = new HostdBridge(binary as string, dir);
  let browser: Browser | undefined;
  try {
    browser = await chromium.launch({ executablePath, args: ["--no-sandbox", ...(run.displayBeat ? [] : UNBOUNDED_FRAMES)] });
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    page.setDefaultTimeout(run.timeout);
    const pageErrors: string[] = [];
    page.on("pageerror", (error) => {
      pageErrors.push(error.message);
      run.progress(`page error: ${error.message}`);
    });
    if (run.reportConsole) {
      page.on("console", (message) => {
        if (message.type() === "warning" || message.type() === "error") run.progress(`page ${message.type()}: ${message.text()}`);
      });
    }
    await page.exposeFunction("darivHostdInvoke", (name: string, argsJson: string) => host.invoke(name, argsJson));
    await page.setContent(`<!doctype html><html><head><style>body{margin:0}</style><style>${built.css}</style></head><body></body></html>`);
    await page.addScriptTag({ content: built.code });
    await page.waitForFunction((ready) => (window as unknown as Record<string, unknown>)[ready] !== undefined, run.ready);
    await body(page, pageErrors);
  } finally {
    await browser?.close();
    await host.close();
  }
}

/** Our list or its plain peer, in the page benchmarks that set one against the other. */
export type Which = "ours" | "plain";

/**
 * Warms both lists, then mounts each `runs` times, alternating which goes first so that a change
 * in the machine's load falls on both alike; `mountOnce` mounts, unmounts and answers its figure.
 */
export async function alternatedPaints(runs: number, mountOnce: (which: Which) => Promise<number>, progress: (what: string) => void): Promise<Record<Which, number[]>> {
  // The connection, the host's page cache, the bundle's code paths; ours first, for a peer that replays it.
  for (const which of ["ours", "plain", "ours", "plain"] as const) await mountOnce(which);
  progress("warmed up");
  const paint: Record<Which, number[]> = { ours: [], plain: [] };
  for (let i = 0; i < runs; i += 1) {
    for (const which of i % 2 === 0 ? (["ours", "plain"] as const) : (["plain", "ours"] as const)) paint[which].push(await mountOnce(which));
  }
  progress("first paints measured");
  return paint;
}

/** What the pages of the list benchmarks offer the driver, under the global their run names. */
export interface ListBenchPage {
  /** Mounts our list or the plain one; resolves with mount to first row painted, in ms. */
  mount(which: Which): Promise<number>;
  unmount(): void;
}

/**
 * The list benchmarks' two measures on a page that mounts either list: first paints, alternated
 * (`paintRuns` of each), then one scroll of each list (the plain one first), which `scrollOnce`
 * drives on the mounted list and answers as frame intervals.
 */
export async function paintsAndScrolls(
  page: Page,
  api: string,
  paintRuns: number,
  progress: (what: string) => void,
  scrollOnce: (which: Which) => Promise<number[]>,
): Promise<{ paint: Record<Which, number[]>; scroll: Record<Which, number[]> }> {
  const mount = (which: Which) => page.evaluate(({ api, which }) => (window as unknown as Record<string, ListBenchPage>)[api]!.mount(which), { api, which });
  const unmount = () => page.evaluate((api) => (window as unknown as Record<string, ListBenchPage>)[api]!.unmount(), api);
  const paint = await alternatedPaints(
    paintRuns,
    async (which) => {
      const ms = await mount(which);
      await unmount();
      return ms;
    },
    progress,
  );
  const scroll: Record<Which, number[]> = { ours: [], plain: [] };
  for (const which of ["plain", "ours"] as const) {
    await mount(which);
    scroll[which] = await scrollOnce(which);
    await unmount();
  }
  return { paint, scroll };
}

/** The figures of first paints and scroll frames, ours against the plain list's, as the list benchmarks print them. */
export function listFigures(paint: Record<Which, number[]>, scroll: Record<Which, number[]>): { paint: string; ratioPaint: string; scroll: string; ratioScroll: string; plain: string } {
  const ratio = (a: number, b: number) => `${(a / b).toFixed(2)}x`;
  const [o50, p50] = [quantile(paint.ours, 0.5), quantile(paint.plain, 0.5)];
  const [o95, p95] = [quantile(paint.ours, 0.95), quantile(paint.plain, 0.95)];
  const [om, pm] = [mean(scroll.ours), mean(scroll.plain)];
  const [os, ps] = [quantile(scroll.ours, 0.95), quantile(scroll.plain, 0.95)];
  return {
    paint: `p50 ${o50.toFixed(1)} ms p95 ${o95.toFixed(1)} ms, plain TanStack Virtual list p50 ${p50.toFixed(1)} ms p95 ${p95.toFixed(1)} ms`,
    ratioPaint: `ratio p50 ${ratio(o50, p50)} p95 ${ratio(o95, p95)}`,
    scroll: `mean ${om.toFixed(2)} ms p95 ${os.toFixed(2)} ms over ${scroll.ours.length} frames`,
    plain: `plain list mean ${pm.toFixed(2)} ms p95 ${ps.toFixed(2)} ms over ${scroll.plain.length} frames`,
    ratioScroll: `ratio mean ${ratio(om, pm)} p95 ${ratio(os, ps)}`,
  };
}
