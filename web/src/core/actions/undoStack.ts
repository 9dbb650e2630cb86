/**
 * The window's undo list: the last few changes the user may take back, newest last. An undo is
 * offered only shortly after its change; older entries are dropped unrun.
 */
import { queueEnvironment } from "../queue/environment";

const MAX_ENTRIES = 10;
const UNDO_WINDOW_MS = 30_000;

interface UndoEntry {
  label: string;
  run: () => Promise<unknown>;
  pushedAt: number;
}

export type UndoResult = { ran: true; label: string } | { ran: false; label?: string };

let entries: UndoEntry[] = [];
let chain: Promise<unknown> = Promise.resolve();

async function undoNewest(previous: Promise<unknown>): Promise<UndoResult> {
  // Undos run one at a time in the order asked: a second one waits for the first to finish.
  await previous.catch(() => undefined);
  for (let entry = entries.pop(); entry; entry = entries.pop()) {
    if (queueEnvironment.now() - entry.pushedAt > UNDO_WINDOW_MS) continue;
    try {
      await entry.run();
      return { ran: true, label: entry.label };
    } catch (e) {
      console.warn("[undoStack] undo failed:", e);
      return { ran: false, label: entry.label };
    }
  }
  return { ran: false };
}

export const undoStack = {
  push(label: string, run: () => Promise<unknown>): void {
    entries.push({ label, run, pushedAt: queueEnvironment.now() });
    if (entries.length > MAX_ENTRIES) entries = entries.slice(-MAX_ENTRIES);
  },
  tryUndo(): Promise<UndoResult> {
    const result = undoNewest(chain);
    chain = result;
    return result;
  },
  clear(): void {
    entries = [];
  },
  size(): number {
    return entries.length;
  },
};

/** Test seam: an empty list and no undo under way, as a new window has them. */
export function resetUndoStackForTests(): void {
  entries = [];
  chain = Promise.resolve();
}
