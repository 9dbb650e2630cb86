/**
 * The task list benchmark's page: our tasks section over the tasks mirror (its reads through the
 * bridge to `dariv-hostd`, the tabs, the "smart" order, the groups and the rows in view with their chips),
 * against the same titles read through the same bridge and drawn as plain lines of text with a
 * filter field (the floor). Timing happens here, in the page.
 */
import { useEffect, useState } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { getDb } from "../src/core/db/database";
import { CatalogueProvider, activateCatalogue } from "../src/locales";
import "../src/app/frame/styles";
import { TaskListView } from "../src/app/tasks/TaskListView";
import { useCloudUserStore } from "../src/stores/cloudUserStore";
import { afterPaintOf, bridgeToDriver, frames, removeWindowPane, windowPane } from "./benchPage";

declare global {
  interface Window {
    tasksListBench: typeof api;
  }
}

bridgeToDriver();
activateCatalogue("en");

export const ME = "u-me";
useCloudUserStore.setState({ user: { id: ME, email: "me@acct-a.example" }, loading: false });

const noop = () => undefined;
let root: Root | null = null;

function Plain() {
  const [titles, setTitles] = useState<string[]>([]);
  const [query, setQuery] = useState("");
  useEffect(() => {
    void getDb()
      .then((db) => db.select<{ title: string }>("SELECT title FROM dariv_tasks WHERE deleted = 0", []))
      .then((rows) => setTitles(rows.map((r) => r.title)));
  }, []);
  const q = query.trim().toLowerCase();
  const shown = q === "" ? titles : titles.filter((x) => x.toLowerCase().includes(q));
  return (
    <div>
      <input value={query} onChange={(e) => setQuery(e.target.value)} />
      <div style={{ height: 700, overflowY: "auto", font: "13px sans-serif" }}>
        {shown.map((x, i) => (
          <div key={i} data-plain="" style={{ height: 46, lineHeight: "46px", whiteSpace: "nowrap", overflow: "hidden" }}>
            {x}
          </div>
        ))}
      </div>
    </div>
  );
}

function typeInto(input: HTMLInputElement, text: string): void {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

const api = {
  /**
   * Mounts one list to the frame that shows `rows` rows, then types `letter` into its search to the
   * frame that shows `filtered` rows; answers both times in ms.
   */
  async run(which: "ours" | "plain", rows: number, letter: string, filtered: number): Promise<{ open: number; search: number }> {
    const el = windowPane();
    // Ours draws only the rows in view: it shows `rows` rows once its body stands for that many and
    // the first of them is drawn; the floor draws every one.
    const count =
      which === "ours"
        ? () => (el.querySelector(".v2-tasks-list [data-task-id]") ? Number(el.querySelector(".v2-task-lines")?.getAttribute("data-task-rows") ?? -1) : -1)
        : () => el.querySelectorAll("[data-plain]").length;
    const t0 = performance.now();
    const opened = afterPaintOf(el, () => count() === rows);
    root = createRoot(el);
    flushSync(() =>
      root!.render(
        which === "ours" ? (
          <CatalogueProvider>
            <div data-ui="v2" style={{ position: "fixed", inset: 0, display: "flex", flexDirection: "column" }}>
              <TaskListView onOpenThread={noop} myAccountIds={[]} />
            </div>
          </CatalogueProvider>
        ) : (
          <Plain />
        ),
      ),
    );
    const t1 = await opened;
    await frames(2);
    const input = el.querySelector<HTMLInputElement>(which === "ours" ? ".v2-tasks-search" : "input")!;
    const t2 = performance.now();
    const searched = afterPaintOf(el, () => count() === filtered);
    typeInto(input, letter);
    const t3 = await searched;
    removeWindowPane(root);
    root = null;
    await frames(2);
    return { open: t1 - t0, search: t3 - t2 };
  },
};

window.tasksListBench = api;
