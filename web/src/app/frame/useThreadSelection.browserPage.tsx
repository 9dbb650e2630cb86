/**
 * A page for the selection model's browser tests: the model and the reading pane's loader it
 * holds, the key "j" wired to the model's move, and every commit of the model's owner written down
 * with the animation frame it landed in. The messages come from the test's host (`window.__host`).
 */
import { useEffect, useLayoutEffect, useRef } from "react";
import { flushSync } from "react-dom";
import { routeHostCallsToTest } from "../../testing/testHostPage";
import { mountMainWindowRoot } from "../../testing/mainWindowRoot";
import { activateCatalogue } from "../../locales";
import type { V2Thread } from "../list/useV2Threads";
import "./styles";
import { useThreadSelection, type ThreadSelectionInput } from "./useThreadSelection";

declare global {
  interface Window {
    selectionPage: typeof selectionPage;
  }
}

/** One commit of the owner: the frame it landed in, the open thread, the messages the pane got and the verdict beside them. */
export interface Commit {
  frame: number;
  active: string | null;
  messages: string[];
  threat: string | null;
}

routeHostCallsToTest();
activateCatalogue("en");
const { root } = mountMainWindowRoot();

const NO_SEARCH: ThreadSelectionInput["search"] = { threadIds: null, extraThreads: [], order: new Map() };
const ACTIONS = { markRead: () => Promise.resolve() };

// Animation frames counted from the page's start: a commit made in a frame's callbacks, or in a
// task after them, counts toward that frame.
let frame = 0;
const tick = () => {
  frame += 1;
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);

const commits: Commit[] = [];

function Selection({ accountId, threads, own }: { accountId: string; threads: V2Thread[]; own: string[] }) {
  const selection = useThreadSelection({ accountId, viewId: "inbox", threads, search: NO_SEARCH, ownAddresses: own, actions: ACTIONS });
  const { state } = selection;
  const shown = { active: state.activeThreadId, messages: selection.readingMessages.map((m) => m.id), threat: selection.threat?.level ?? null };
  useLayoutEffect(() => void commits.push({ frame, ...shown }));
  const latest = useRef(selection);
  latest.current = selection;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "j") latest.current.moveActive(1);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  return <p>{shown.active}: {shown.messages.length} messages</p>;
}

let mounts = 0;

const selectionPage = {
  /** Mounts a new model over `threads`, its first thread open. */
  mount(accountId: string, threads: V2Thread[], own: string[]): void {
    mounts += 1;
    flushSync(() => root.render(<Selection key={mounts} accountId={accountId} threads={threads} own={own} />));
  },
  /** The commits written down since the last `clear`. */
  commits(): Commit[] {
    return [...commits];
  },
  clear(): void {
    commits.length = 0;
  },
  /**
   * Presses "j" `groups[i]` times in one task, as key repeat delivers presses that queued up, the
   * next group in the frame after; resolves with the frame the first group was pressed in.
   */
  async press(groups: number[]): Promise<number> {
    const pressedIn = frame;
    for (const [g, times] of groups.entries()) {
      if (g > 0) await new Promise((resolve) => requestAnimationFrame(resolve));
      for (let i = 0; i < times; i += 1) window.dispatchEvent(new KeyboardEvent("keydown", { key: "j", code: "KeyJ", repeat: i > 0 }));
    }
    return pressedIn;
  },
};

window.selectionPage = selectionPage;
