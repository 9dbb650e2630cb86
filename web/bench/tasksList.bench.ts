/**
 * The tasks section over 5,000 tasks in headless Chromium (Debian's, through playwright-core), the
 * page's host bridge forwarded to `dariv-hostd` on a generated store:
 *
 * - open: from mounting the section (the mirror read, the "smart" order, the date groups, the rows
 *   in view with their chips and avatars) to the frame that shows its rows;
 * - search: from one typed letter in its search field to the frame that shows the matching rows;
 *
 * against the same titles read through the same bridge and drawn as plain lines with a filter
 * field (the floor). Runs alternate the two; prints p50, p95 and the ratios of ours to the floor.
 */
import { expect, it } from "vitest";
import { progressOf, withBenchPage, type Which } from "./benchBrowser";
import { quantile } from "./figures";
import { generatedStore } from "./peerDatabase";

const TASKS = Number(process.env.DARIV_BENCH_TASKS ?? 5000);
const RUNS = Number(process.env.DARIV_BENCH_TASKS_RUNS ?? 12);
const LETTER = "k";
const ME = "u-me";
const progress = progressOf("tasks_list");
const WORDS = ["Ring", "kund", "Offert", "Möte", "Faktura", "Rapport", "Avtal", "Budget", "Resa", "Örebro", "Leverans", "Planera"];

const titleOf = (i: number) => `${WORDS[i % WORDS.length]} ${WORDS[(i * 7 + 3) % WORDS.length]} ${i}`;

const store = () =>
  generatedStore((db) => {
    const insert = db.prepare(
      `INSERT INTO dariv_tasks (id, team_id, creator_user_id, assignee_user_id, title, due_date, due_time, priority, tags_json, done, deleted, updated_at, subtasks_json, cc_json)
       VALUES (?, NULL, ?, ?, ?, ?, ?, ?, ?, 0, 0, ?, ?, '[]')`,
    );
    const day = (offset: number) => new Date(Date.now() + offset * 86_400_000).toISOString().slice(0, 10);
    for (let i = 0; i < TASKS; i += 1) {
      // Overdue, today, this week, later and undated, some timed, some with tags and subtasks.
      const due = i % 5 === 4 ? null : day((i % 40) - 10);
      const subtasks = i % 6 === 0 ? JSON.stringify([{ id: `s${i}`, title: "Del", done: i % 12 === 0 }]) : "[]";
      insert.run(`t${i}`, ME, ME, titleOf(i), due, i % 3 === 0 && due ? `${String(8 + (i % 9)).padStart(2, "0")}:30` : null,
        ["low", "med", "high"][i % 3], i % 4 === 0 ? JSON.stringify(["sälj", "q3"]) : "[]", new Date(1_700_000_000_000 + i * 1000).toISOString(), subtasks);
    }
  });

const ms = (x: number) => `${x.toFixed(1)} ms`;

it("opens and searches the tasks section over 5,000 tasks, against a plain list of the titles", async () => {
  const entry = new URL("./tasksList.page.tsx", import.meta.url);
  const run = { entry, bundle: "tasksListBenchBundle", ready: "tasksListBench", store, progress, timeout: 600_000, reportConsole: false };
  await withBenchPage(run, async (page, pageErrors) => {
    const titles = Array.from({ length: TASKS }, (_, i) => titleOf(i));
    const filtered = titles.filter((x) => x.toLowerCase().includes(LETTER)).length;
    expect(filtered).toBeGreaterThan(0);
    expect(filtered).toBeLessThan(TASKS);
    const once = (which: Which) => page.evaluate(([w, n, l, f]) => window.tasksListBench.run(w, n, l, f), [which, TASKS, LETTER, filtered] as const);
    for (const which of ["ours", "plain", "ours", "plain"] as const) await once(which);
    progress("warmed up");
    const open: Record<Which, number[]> = { ours: [], plain: [] };
    const search: Record<Which, number[]> = { ours: [], plain: [] };
    for (let i = 0; i < RUNS; i += 1) {
      for (const which of i % 2 === 0 ? (["ours", "plain"] as const) : (["plain", "ours"] as const)) {
        const r = await once(which);
        open[which].push(r.open);
        search[which].push(r.search);
      }
    }
    progress("measured");
    expect(pageErrors).toEqual([]);
    const line = (what: string, xs: Record<Which, number[]>, rows: number) => {
      const [o50, o95] = [quantile(xs.ours, 0.5), quantile(xs.ours, 0.95)];
      const [p50, p95] = [quantile(xs.plain, 0.5), quantile(xs.plain, 0.95)];
      process.stdout.write(
        `tasks_list: ${what} (${rows} rows): ours p50 ${ms(o50)} p95 ${ms(o95)}, plain list p50 ${ms(p50)} p95 ${ms(p95)}, ` +
          `ratio p50 ${(o50 / p50).toFixed(2)}x p95 ${(o95 / p95).toFixed(2)}x (${RUNS} runs each)\n`,
      );
    };
    line(`open over ${TASKS} tasks, sorted "smart" and grouped, to first paint`, open, TASKS);
    line(`typing "${LETTER}" in the search to repaint`, search, filtered);
  });
}, 1_500_000);
