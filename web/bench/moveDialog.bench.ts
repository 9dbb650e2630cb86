/**
 * The move dialog over 5,000 folders in headless Chromium (Debian's, through playwright-core),
 * Chromium without its frame-rate limit:
 *
 * - open: from mounting the dialog (its folder load answered at once, the tree built and sorted,
 *   every row drawn with its icon and hint) to the frame that shows its last folder;
 * - filter: from one typed letter to the frame that shows the filtered rows;
 *
 * against a plain list of the same 5,000 names with a filter field, one line of text a row, every
 * row drawn (the floor). All folders sit at the top level, so that the opened dialog draws each
 * of them as the floor does. Runs alternate the two; prints p50, p95 and the ratios of ours to the floor.
 */
import { chromium, type Browser } from "playwright-core";
import { expect, it } from "vitest";
import type { UserFolder } from "../src/app/list/useV2Views";
import { bundlePage, chromiumPath } from "../src/testing/pageBundle";
import { seededRandom } from "../src/testing/seededRandom";
import { UNBOUNDED_FRAMES, progressOf } from "./benchBrowser";
import { quantile } from "./figures";
import type { Which } from "./moveDialog.page";

const FOLDERS = Number(process.env.DARIV_BENCH_MOVE_FOLDERS ?? 5000);
const RUNS = Number(process.env.DARIV_BENCH_MOVE_RUNS ?? 20);
const LETTER = "k";
const progress = progressOf("move_dialog");

/**
 * Folder names as an account that files by customer and project collects them: two words and a
 * number, some beginning with Å, Ä or Ö; the first lacks the typed letter, so that the filter
 * removes a row every list draws.
 */
function folders(n: number): UserFolder[] {
  const random = seededRandom(65);
  const words = ["Projekt", "Kunder", "Faktura", "Resor", "Möten", "Arkiv", "Ärenden", "Örebro", "Åtgärder", "Leverans", "Offert", "Styrelse", "Budget", "Avtal", "Support", "Rekrytering"];
  const pick = () => words[Math.floor(random() * words.length)]!;
  return Array.from({ length: n }, (_, i) => {
    const name = i === 0 ? "Resor 0" : `${pick()} ${pick()} ${i}`;
    return { id: `folder-${i}`, name, remoteId: null, parentRemoteId: null, imapFolderPath: name };
  });
}

const ms = (x: number) => `${x.toFixed(1)} ms`;

it("opens and filters the move dialog over 5,000 folders, against a plain list of the names", async () => {
  let browser: Browser | undefined;
  try {
    const [built, launched] = await Promise.all([
      bundlePage(new URL("./moveDialog.page.tsx", import.meta.url), "moveDialogBenchBundle"),
      chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox", ...UNBOUNDED_FRAMES] }),
    ]);
    browser = launched;
    progress("bundle made");
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    page.setDefaultTimeout(600_000);
    const pageErrors: string[] = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    await page.setContent(`<!doctype html><html><head><style>body{margin:0}</style><style>${built.css}</style></head><body></body></html>`);
    await page.addScriptTag({ content: built.code });
    await page.waitForFunction(() => window.moveDialogBench !== undefined);

    progress("page ready");
    const list = folders(FOLDERS);
    await page.evaluate((l) => window.moveDialogBench.load(l), list);
    const expected = await page.evaluate((letter) => window.moveDialogBench.expected(letter), LETTER);
    const lastInDialog = await page.evaluate(() => window.moveDialogBench.lastInDialog());
    const first = list[0]!;
    expect(first.name.toLowerCase()).not.toContain(LETTER);
    const rowsOf: Record<Which, [number, number]> = { ours: expected.ours, plain: expected.plain };
    // ours: the last folder in its order, and the first folder's row; the plain list: its last and first name.
    const marks: Record<Which, [last: string, gone: string]> = {
      ours: [lastInDialog, first.id],
      plain: [list[list.length - 1]!.name, first.name],
    };
    progress("rows counted");
    const once = async (which: Which) => {
      const r = await page.evaluate(([w, l, last, gone]) => window.moveDialogBench.run(w, l, last, gone), [which, LETTER, ...marks[which]] as const);
      expect(r.rows, which).toEqual(rowsOf[which]);
      return r;
    };

    const order: Which[] = ["ours", "plain"];
    for (let i = 0; i < 2; i += 1) for (const which of order) await once(which);
    progress("warmed up");
    const open: Record<Which, number[]> = { ours: [], plain: [] };
    const filter: Record<Which, number[]> = { ours: [], plain: [] };
    for (let i = 0; i < RUNS; i += 1) {
      // Each round in the other order, so that a change in the machine's load falls on both alike.
      for (const which of i % 2 === 0 ? order : [...order].reverse()) {
        const r = await once(which);
        open[which].push(r.open);
        filter[which].push(r.filter);
      }
    }
    progress("measured");
    expect(pageErrors).toEqual([]);

    const line = (what: string, xs: Record<Which, number[]>, i: 0 | 1) => {
      const [o50, o95] = [quantile(xs.ours, 0.5), quantile(xs.ours, 0.95)];
      const [p50, p95] = [quantile(xs.plain, 0.5), quantile(xs.plain, 0.95)];
      process.stdout.write(
        `move_dialog: ${what}: ours p50 ${ms(o50)} p95 ${ms(o95)} (${rowsOf.ours[i]} rows), ` +
          `plain list p50 ${ms(p50)} p95 ${ms(p95)} (${rowsOf.plain[i]} rows), ratio p50 ${(o50 / p50).toFixed(2)}x p95 ${(o95 / p95).toFixed(2)}x ` +
          `(${RUNS} runs each)\n`,
      );
    };
    line(`open over ${FOLDERS} folders to first paint`, open, 0);
    line(`typing "${LETTER}" to repaint`, filter, 1);
  } finally {
    await browser?.close();
  }
}, 1_500_000);
