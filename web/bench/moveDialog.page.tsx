/**
 * The move dialog benchmark's page: our move dialog over an account's folders (its tree built,
 * sorted and drawn, every row with its icon and hint), against a plain list of the same names,
 * one line of text each with a filter field, every row drawn (the floor). Timing happens here,
 * in the page, so that the driver's round trips are not counted.
 */
import { useState, type CSSProperties } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { CatalogueProvider, activateCatalogue } from "../src/locales";
import "../src/app/frame/styles";
import type { UserFolder } from "../src/app/list/useV2Views";
import { MoveDialog } from "../src/app/pickers/MoveDialog";
import { buildFolderTree, moveEntries, swedish } from "../src/app/pickers/moveEntries";
import { afterPaintOf, frames, removeWindowPane, windowPane } from "./benchPage";

declare global {
  interface Window {
    moveDialogBench: typeof api;
  }
}

activateCatalogue("en");

export type Which = "ours" | "plain";

const noop = () => undefined;
const ROW_PX = 32;
// The plain list sits in a box of the dialog's size, so that as many rows are in view.
const BOX: CSSProperties = { width: 460, height: 520, overflowY: "auto", margin: "18vh auto 0", font: "13px sans-serif" };

let folders: UserFolder[] = [];
let names: string[] = [];
let root: Root | null = null;

function unmount(): void {
  removeWindowPane(root);
  root = null;
}

const keeps = (name: string, q: string) => name.toLocaleLowerCase().includes(q);

/** The floor: a filter field over the names, every matching one drawn as a line of text. */
function Plain() {
  const [query, setQuery] = useState("");
  const q = query.trim().toLocaleLowerCase();
  const shown = q === "" ? names : names.filter((n) => keeps(n, q));
  return (
    <div>
      <input value={query} onChange={(e) => setQuery(e.target.value)} />
      <div style={BOX}>
        {shown.map((n) => (
          <div key={n} data-plain={n} style={{ height: ROW_PX, lineHeight: `${ROW_PX}px`, whiteSpace: "nowrap", overflow: "hidden" }}>
            {n}
          </div>
        ))}
      </div>
    </div>
  );
}

const fetchFolders = () => Promise.resolve(folders);
const createFolder = () => Promise.resolve(null);

function typeInto(input: HTMLInputElement, text: string): void {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

const api = {
  /** Takes the account's folders; the plain list shows their names in the order given. */
  load(list: UserFolder[]): void {
    folders = list;
    names = list.map((f) => f.name);
  },
  /**
   * The rows each list should hold open and after `letter` is typed: the dialog's from its own
   * row builder, the plain list's from the names. The driver checks the drawn counts against them.
   */
  expected(letter: string): { ours: [number, number]; plain: [number, number] } {
    const tree = buildFolderTree(folders);
    const input = { tree, pinnedFolderIds: [], expanded: new Set<string>(), mode: "pick" as const, canCreate: true, createLabel: (q: string) => q, topLabel: "" };
    return {
      ours: [moveEntries({ ...input, query: "" }).length, moveEntries({ ...input, query: letter }).length],
      plain: [names.length, names.filter((n) => keeps(n, letter)).length],
    };
  },
  /**
   * Opens one list to its first paint with its rows, then types `letter` into its field to the
   * repaint; answers both times in ms and the rows drawn after each. `lastRow` is a row that the
   * opened list draws only once all its rows are in (ours: the last folder in the dialog's order;
   * the plain list: its last name); `goneRow` one the letter filters out.
   */
  async run(which: Which, letter: string, lastRow: string, goneRow: string): Promise<{ open: number; filter: number; rows: [number, number] }> {
    const el = windowPane();
    const rowSel = which === "ours" ? "[data-move-idx]" : "[data-plain]";
    const find = (key: string) => (which === "ours" ? el.querySelector(`[data-move-id="folder:${CSS.escape(key)}"]`) : el.querySelector(`[data-plain="${CSS.escape(key)}"]`));
    const t0 = performance.now();
    const opened = afterPaintOf(el, () => find(lastRow) !== null);
    root = createRoot(el);
    flushSync(() =>
      root!.render(
        which === "ours" ? (
          <CatalogueProvider>
            <MoveDialog threadSubject="Quarterly report" fetchFolders={fetchFolders} onCreateFolder={createFolder} pinnedFolderIds={[]} onSelect={noop} onClose={noop} />
          </CatalogueProvider>
        ) : (
          <Plain />
        ),
      ),
    );
    const t1 = await opened;
    const openRows = el.querySelectorAll(rowSel).length;
    await frames(2);
    const input = el.querySelector("input")!;
    const t2 = performance.now();
    const filtered = afterPaintOf(el, () => find(goneRow) === null);
    typeInto(input, letter);
    const t3 = await filtered;
    const filterRows = el.querySelectorAll(rowSel).length;
    unmount();
    await frames(2);
    return { open: t1 - t0, filter: t3 - t2, rows: [openRows, filterRows] };
  },
  /** The folder the dialog draws last when every folder is at the top level. */
  lastInDialog(): string {
    const sorted = [...folders].sort((a, b) => swedish.compare(a.name.toLocaleLowerCase("sv"), b.name.toLocaleLowerCase("sv")));
    return sorted[sorted.length - 1]!.id;
  },
};

window.moveDialogBench = api;
