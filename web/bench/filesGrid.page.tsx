/**
 * The Files grid benchmark's page: our Files view in grid mode (its loads, grouping, date buckets,
 * tiles and thumbnail look-ups) or a plain TanStack Virtual list of the same rows, one line of
 * text each, read with the statements our view sent, through the same bridge to `dariv-hostd`.
 */
import { useEffect, useState, type CSSProperties } from "react";
import { flushSync } from "react-dom";
import { CatalogueProvider, activateCatalogue } from "../src/locales";
import "../src/app/frame/styles";
import { resetFileBytesForTests } from "../src/app/files/fileBytes";
import { resetFileListsForTests } from "../src/app/files/fileRecords";
import { FilesView } from "../src/app/files/FilesView";
import { resetThumbnailsForTests } from "../src/app/files/fileThumbs";
import { mountMainWindowRoot, WHOLE_WINDOW } from "../src/testing/mainWindowRoot";
import { PlainRows } from "./plainList";
import { ACCOUNT, OWN, afterPaintOf, bridgeToDriver, frames, pollUntil, scrollToEnd } from "./benchPage";

declare global {
  interface Window {
    filesGridBench: typeof api;
  }
}

bridgeToDriver();
activateCatalogue("en");

/** The statements our view's list sent for its first page and its whole list, as sent. */
const listStatements: string[] = [];
const bridge = window.__DARIV_BRIDGE__!;
const forward = bridge.invoke;
bridge.invoke = (name, argsJson) => {
  if (name === "plugin:sql|select" && argsJson.includes("FROM attachments a") && listStatements.length < 2) listStatements.push(argsJson);
  return forward(name, argsJson);
};

const ACCOUNTS = [{ id: ACCOUNT, email: OWN, displayName: null }];
const PLAIN_ROW_PX = 48;
const noop = () => undefined;

interface PlainRow {
  id: string;
  filename: string;
  from_name: string | null;
}

const select = (argsJson: string) => window.darivHostdInvoke("plugin:sql|select", argsJson) as Promise<PlainRow[]>;

const SCROLLER: CSSProperties = { position: "absolute", inset: 0, overflowY: "auto" };

let plainDone = false;

/** The peer: our view's first-page statement, then its whole-list statement; one line a file. */
function Plain() {
  const [rows, setRows] = useState<PlainRow[]>([]);
  useEffect(() => {
    let live = true;
    void select(listStatements[0]!).then((page) => {
      if (!live) return;
      setRows(page);
      return select(listStatements[1]!).then((whole) => {
        if (!live) return;
        setRows(whole);
        plainDone = true;
      });
    });
    return () => {
      live = false;
    };
  }, []);
  return (
    <PlainRows
      rows={rows}
      rowPx={PLAIN_ROW_PX}
      overscan={6}
      style={SCROLLER}
      className="plain-scroll"
      text={(row) => `${row.filename} — ${row.from_name ?? ""}`}
      attrs={(row, index) => ({ "data-file": row.id, "data-index": index })}
    />
  );
}

const { container, root } = mountMainWindowRoot(WHOLE_WINDOW);

const TRIES = 600_000;
type Which = "ours" | "plain";
const scroller = (which: Which) => container.querySelector<HTMLElement>(which === "ours" ? ".v2-files-scroll" : ".plain-scroll")!;
const firstItem = (which: Which) => (which === "ours" ? ".v2-files-tile" : "[data-file]");
/** Our view's whole list is in once its "still loading" spinner is gone. */
const loaded = (which: Which) => (which === "ours" ? container.querySelector(".v2-files-tile") !== null && container.querySelector(".v2-files-spinner") === null : plainDone);

const api = {
  /** Mounts one view on a fresh window's state; resolves with mount to first file painted, in ms. */
  async mount(which: Which): Promise<number> {
    if (which === "plain" && listStatements.length < 2) throw new Error("mount ours first: the plain list replays its statements");
    resetFileListsForTests();
    resetFileBytesForTests();
    resetThumbnailsForTests();
    plainDone = false;
    const t0 = performance.now();
    const painted = afterPaintOf(container, () => container.querySelector(firstItem(which)) !== null);
    root.render(
      which === "ours" ? (
        <CatalogueProvider>
          <div style={{ position: "absolute", inset: 0 }}>
            <FilesView accounts={ACCOUNTS} onOpenThread={noop} onOpenTask={noop} onClose={noop} />
          </div>
        </CatalogueProvider>
      ) : (
        <Plain />
      ),
    );
    const at = await painted;
    // The whole list arrives after the first page; that work ends before the next round.
    await pollUntil(() => loaded(which), "the whole list", TRIES);
    await frames(3);
    return at - t0;
  },
  unmount(): void {
    flushSync(() => root.render(null));
  },
  /** Files the mounted view shows: our tiles' count line, or the plain list's rows. */
  listed(which: Which): number {
    if (which === "plain") return Math.round(scroller("plain").scrollHeight / PLAIN_ROW_PX);
    return Number((container.querySelector(".v2-files-count")?.textContent ?? "").replace(/\D/g, ""));
  },
  /**
   * From the top to the end, `files` files a frame (the scroll height's share of them); the
   * intervals between animation frames, in ms, and whether the last file was drawn.
   */
  async scroll(which: Which, files: number, total: number): Promise<{ intervals: number[]; reachedEnd: boolean }> {
    const s = scroller(which);
    const intervals = await scrollToEnd(s, Math.max(1, (s.scrollHeight * files) / total));
    await frames(3);
    // The row placed last by the virtualizer ends where the content ends once the end is drawn.
    // Read from the layout, not the row's style: the style serialises an offset of seven digits
    // or more (the plain list's rows at 100,000 files) in exponent form, to six digits.
    const items = [...s.querySelectorAll<HTMLElement>("[data-index]")];
    const last = items.reduce<HTMLElement | null>((a, e) => (a && Number(a.dataset.index) > Number(e.dataset.index) ? a : e), null);
    const content = s.firstElementChild as HTMLElement;
    const bottom = last ? last.getBoundingClientRect().bottom - content.getBoundingClientRect().top : 0;
    return { intervals, reachedEnd: Math.abs(bottom - content.offsetHeight) < 2 };
  },
};

window.filesGridBench = api;
