/**
 * The Files view's grid at 100,000 files in headless Chromium (Debian's, through playwright-core),
 * the page's host bridge forwarded to `dariv-hostd` on a generated store:
 *
 * - first paint: from mounting the view (its list load, grouping, date buckets, tiles and their
 *   thumbnail look-ups) to its first tile drawn;
 * - scroll: with the whole list in, the intervals between animation frames while the grid is
 *   scrolled from the top to the end at the same number of files a frame (mean and p95);
 *
 * against a plain TanStack Virtual list, one line of text per file, of the rows our view's own
 * statements read, replayed through the same bridge and host. Chromium runs without its
 * frame-rate limit, so that an interval is the frame's own work rather than the display's beat.
 *
 * Prints each figure and its ratio of ours to the plain list's.
 */
import { expect, it } from "vitest";
import { listFigures, paintsAndScrolls, progressOf, withBenchPage } from "./benchBrowser";
import { ACCOUNT } from "./benchPage";
import { ATTACHMENT_KINDS, generatedStore } from "./peerDatabase";
import { seededRandom } from "../src/testing/seededRandom";

const FILES = Number(process.env.DARIV_BENCH_FILES_GRID_FILES ?? 100_000);
const PAINT_RUNS = Number(process.env.DARIV_BENCH_FILES_GRID_PAINTS ?? 6);
/** Files a frame while scrolling: a brisk fling, new tiles in every frame. */
const STEP_FILES = Number(process.env.DARIV_BENCH_FILES_GRID_STEP ?? 100);
const DAY = 86_400_000;

const progress = progressOf("files_grid");

/**
 * 100,000 listed files of one account, two a message, spread over two years up to now (every date
 * bucket filled); one name in ten comes again, so that some tiles carry a versions pill.
 */
const store = () =>
  generatedStore((db) => {
    const message = db.prepare("INSERT INTO messages (id, account_id, thread_id, from_address, from_name, subject, date) VALUES (?, ?, ?, ?, ?, ?, ?)");
    const attachment = db.prepare(
      `INSERT INTO attachments (id, message_id, account_id, filename, mime_type, size, is_inline, gmail_attachment_id)
       VALUES (?, ?, ?, ?, ?, ?, 0, ?)`,
    );
    const random = seededRandom(69);
    const now = Date.now();
    for (let m = 0; m < FILES / 2; m += 1) {
      const sender = m % 3000;
      message.run(`m${m}`, ACCOUNT, `t${m}`, `person${sender}@example${sender % 40}.org`, `Person ${sender}`, `Subject ${m}`, now - Math.floor(random() * 730 * DAY));
      for (let j = 0; j < 2; j += 1) {
        const n = m * 2 + j;
        const [ext, mime] = ATTACHMENT_KINDS[n % ATTACHMENT_KINDS.length]!;
        const name = n % 10 === 0 ? `Report ${n % 1000}` : `File ${n}`;
        attachment.run(`a${n}`, `m${m}`, ACCOUNT, `${name}.${ext}`, mime, 51_200 + Math.floor(random() * 4_000_000), `p${n}`);
      }
    }
  });

it("paints and scrolls the Files grid at 100,000 files through the host, against a plain virtual list", async () => {
  const entry = new URL("./filesGrid.page.tsx", import.meta.url);
  const run = { entry, bundle: "filesGridBenchBundle", ready: "filesGridBench", store, progress, timeout: 600_000, reportConsole: true };
  await withBenchPage(run, async (page, pageErrors) => {
    let tiles = 0;
    const { paint, scroll } = await paintsAndScrolls(page, "filesGridBench", PAINT_RUNS, progress, async (which) => {
      const listed = await page.evaluate((w) => window.filesGridBench.listed(w), which);
      if (which === "ours") tiles = listed;
      else expect(listed, "plain: files listed").toBe(FILES);
      const scrolled = await page.evaluate(({ w, step, total }) => window.filesGridBench.scroll(w, step, total), { w: which, step: STEP_FILES, total: listed });
      expect(scrolled.reachedEnd, `${which}: the last row drawn`).toBe(true);
      progress(`${which}: scrolled in ${scrolled.intervals.length} frames`);
      return scrolled.intervals;
    });

    expect(pageErrors).toEqual([]);
    const f = listFigures(paint, scroll);
    process.stdout.write(
      `files_grid: first paint of the grid (mount to first tile painted, first page query included) on ${FILES} files: ` +
        `FilesView ${f.paint}, ${f.ratioPaint}\n`,
    );
    process.stdout.write(
      `files_grid: steady scroll top to end of ${FILES} files (${tiles} tiles after grouping) at ${STEP_FILES} files (tiles) a frame, frame intervals: ` +
        `grid ${f.scroll}, ${f.plain}, ${f.ratioScroll}\n`,
    );
  });
}, 1_500_000);
