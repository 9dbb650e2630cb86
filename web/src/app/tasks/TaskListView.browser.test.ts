// @vitest-environment node
/**
 * The task list in Chromium over `dariv-hostd`'s database with 600 tasks: only the rows near the
 * view exist, the keys wrap and bring the selection into view at both ends and in the middle, a
 * request selects a task far down, and folding a group gives its rows' place to the next group.
 */
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { getDb, resetDbForTests } from "../../core/db/database";
import { setBridgeForTests } from "../../host";
import { useBrowserPage } from "../../testing/browserPage";
import { migratedDataDir } from "../../testing/dbPeers";
import { HostdBridge, hostdMissing, hostdPath } from "../../testing/hostdBridge";
import { hasChromium } from "../../testing/pageBundle";
import { toIsoDate } from "./taskDates";

const hostd = hostdPath();
const missing = !hasChromium ? "chromium" : hostdMissing();
if (missing && process.env.CI === "true") throw new Error(`the task list's browser cases need ${missing}`);

// Where the screenshots are left for a person to look at.
const SHOTS = join(tmpdir(), "dariv-task-list");
const ME = "u-me";
const OPEN = 600;
const TODAY = 5;
const title = (i: number) => `Uppgift ${String(i).padStart(4, "0")}`;

describe.skipIf(!!missing)("the task list in Chromium", { timeout: 60_000 }, () => {
  const page = useBrowserPage({
    entry: new URL("./TaskListView.browserPage.tsx", import.meta.url),
    bundle: "taskListPageBundle",
    ready: "taskListPage",
    viewport: { width: 1200, height: 800 },
  });
  let host: HostdBridge;

  beforeAll(async () => {
    host = new HostdBridge(hostd!, await migratedDataDir());
    setBridgeForTests(host);
    resetDbForTests();
    const db = await getDb();
    // The first few due today, the rest undated, and three done under the folded "Done".
    const rows: string[] = [];
    const params: unknown[] = [];
    for (let i = 0; i < OPEN + 3; i += 1) {
      const n = params.length;
      rows.push(`($${n + 1}, $${n + 2}, $${n + 3}, $${n + 3}, $${n + 4}, 'low', '[]', $${n + 5}, 0, '1970-01-01T00:00:00Z', '[]', '[]')`);
      params.push(`t${i}`, title(i), ME, i < TODAY ? toIsoDate(new Date()) : null, i >= OPEN ? 1 : 0);
    }
    await db.execute(
      `INSERT INTO dariv_tasks (id, title, creator_user_id, assignee_user_id, due_date, priority, tags_json, done, deleted, updated_at, subtasks_json, cc_json) VALUES ${rows.join(", ")}`,
      params,
    );
    await page().exposeFunction("__host", (name: string, argsJson: string) => host.invoke(name, argsJson));
  }, 120_000);
  afterAll(async () => {
    await host?.close();
  });

  /** The rows that exist, whether the selected one lies wholly inside the scroller, and how far it is scrolled. */
  const look = () =>
    page().evaluate(() => {
      const list = document.querySelector(".v2-tasks-list")!;
      const box = list.getBoundingClientRect();
      const selected = document.querySelector(".v2-task-row.is-selected");
      const at = selected?.getBoundingClientRect();
      return {
        drawn: document.querySelectorAll(".v2-tasks-list [data-task-id]").length,
        selected: selected?.querySelector(".v2-task-row-title")?.textContent ?? null,
        inView: at ? at.top >= box.top - 1 && at.bottom <= box.bottom + 1 : null,
        // Far down: past the first screens, not merely the header above the first row.
        far: list.scrollTop > 2000,
      };
    });
  const press = async (key: string) => {
    await page().keyboard.press(key);
  };
  const mount = async (dark = false) => {
    await page().evaluate(([me, d]) => window.taskListPage.mount(me, d), [ME, dark] as const);
    await page().locator(".v2-tasks-list [data-task-id]").first().waitFor({ timeout: 15_000 });
  };

  it("draws only the rows near the view, and the keys wrap and bring the selection into view", async () => {
    await mount();
    const first = await page().evaluate((shown) => ({
      rows: document.querySelector(".v2-task-lines")?.getAttribute("data-task-rows"),
      groups: Array.from(document.querySelectorAll(".v2-task-group"), (g) => g.getAttribute("data-group")),
      titles: Array.from(document.querySelectorAll(".v2-tasks-list [data-task-id] .v2-task-row-title"), (t) => t.textContent).slice(0, shown),
    }), TODAY + 1);
    expect(first).toEqual({ rows: String(OPEN), groups: ["today", "nodate"], titles: Array.from({ length: TODAY + 1 }, (_, i) => title(i)) });
    const opened = await look();
    expect(opened.drawn).toBeGreaterThan(10);
    expect(opened.drawn).toBeLessThan(60);

    // Each step: the key, the task it selects, and whether the list is scrolled far from its top.
    const steps: Array<[string, string, boolean]> = [
      ["k", title(OPEN - 1), true],
      ["j", title(0), false],
      ["ArrowUp", title(OPEN - 1), true],
      ["ArrowUp", title(OPEN - 2), true],
      ["ArrowDown", title(OPEN - 1), true],
    ];
    for (const [key, selected, far] of steps) {
      await press(key);
      await expect.poll(look, { timeout: 15_000 }).toMatchObject({ selected, inView: true, far });
      expect((await look()).drawn).toBeLessThan(60);
    }

    mkdirSync(SHOTS, { recursive: true });
    await page().screenshot({ path: join(SHOTS, "foot-light.png") });
    // At the foot of the list the folded "Done" keeps its header, its rows undrawn.
    const foot = await page().evaluate(() => ({
      groups: Array.from(document.querySelectorAll(".v2-task-group"), (g) => [g.getAttribute("data-group"), g.getAttribute("aria-expanded")]),
      done: document.querySelectorAll(".v2-task-row-title.is-done").length,
    }));
    expect(foot).toEqual({ groups: [["done", "false"]], done: 0 });
  });

  it("selects a task far down on request, and folding a group brings the next one up", async () => {
    await mount();
    const middle = 300;
    await page().evaluate((id) => window.dispatchEvent(new CustomEvent("dariv-tasks-select", { detail: id })), `t${middle}`);
    await expect.poll(look, { timeout: 15_000 }).toMatchObject({ selected: title(middle), inView: true, far: true });

    await page().evaluate(() => document.querySelector(".v2-tasks-list")!.scrollTo(0, 0));
    await page().click('.v2-task-group[data-group="today"]');
    await expect
      .poll(() =>
        page().evaluate(() => ({
          rows: document.querySelector(".v2-task-lines")?.getAttribute("data-task-rows"),
          next: document.querySelector(".v2-tasks-list [data-task-id] .v2-task-row-title")?.textContent,
        })),
      )
      .toEqual({ rows: String(OPEN - TODAY), next: title(TODAY) });
    // Unfolding "Done" at the foot draws its rows there.
    await page().evaluate(() => document.querySelector(".v2-tasks-list")!.scrollTo(0, 1e7));
    await page().locator('.v2-task-group[data-group="done"]').click();
    await page().evaluate(() => document.querySelector(".v2-tasks-list")!.scrollTo(0, 1e7));
    await expect.poll(() => page().$$eval(".v2-task-row-title.is-done", (t) => t.map((x) => x.textContent))).toEqual([title(OPEN), title(OPEN + 1), title(OPEN + 2)]);
    await page().screenshot({ path: join(SHOTS, "done-unfolded-light.png") });
  });

  it("draws the top of the list in the dark palette", async () => {
    await mount(true);
    mkdirSync(SHOTS, { recursive: true });
    await page().screenshot({ path: join(SHOTS, "top-dark.png") });
    const header = await page().evaluate(() => {
      const group = document.querySelector(".v2-task-group")!.getBoundingClientRect();
      const row = document.querySelector(".v2-tasks-list [data-task-id]")!.getBoundingClientRect();
      return { rowHeight: row.height, rowBelowHeader: Math.abs(Math.round(row.top - group.bottom)) };
    });
    // The first row sits right under its header, as tall as the style sheet makes it.
    expect(header).toEqual({ rowHeight: 46, rowBelowHeader: 0 });
  });
});
