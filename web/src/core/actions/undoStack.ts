/**
 * The window's undo list: the last few changes the user may take back, newest last. An undo is
 * offered only shortly after its change; older entries are dropped unrun.
 *
 * A change that turns out not to have happened (its action failed) takes its step out again by
 * the id `push` answered, so that the undo key reaches the change before it. A step asked for
 * while its action is still under way, and whose action then fails, rejects with
 * `UndoStepWithdrawn` and the undo goes on to the step before it.
 */
import { queueEnvironment } from "../queue/environment";

const MAX_ENTRIES = 10;
const UNDO_WINDOW_MS = 30_000;

/** A step's run rejects with this when its change did not happen after all. */
export class UndoStepWithdrawn extends Error {
  constructor() {
    super("undo step withdrawn");
    this.name = "UndoStepWithdrawn";
  }
}

interface UndoEntry {
  id: number;
  label: string;
  run: () => Promise<unknown>;
  pushedAt: number;
}

export type UndoResult = { ran: true; label: string } | { ran: false; label?: string };

let entries: UndoEntry[] = [];
let lastId = 0;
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
      if (e instanceof UndoStepWithdrawn) continue;
      console.warn("[undoStack] undo failed:", e);
      return { ran: false, label: entry.label };
    }
  }
  return { ran: false };
}

export const undoStack = {
  /** Adds a step; answers its id, for `remove`. */
  push(label: string, run: () => Promise<unknown>): number {
    lastId += 1;
    entries.push({ id: lastId, label, run, pushedAt: queueEnvironment.now() });
    if (entries.length > MAX_ENTRIES) entries = entries.slice(-MAX_ENTRIES);
    return lastId;
  },
  /** Takes a step out unrun; false when it is no longer there (run, dropped or removed). */
  remove(id: number): boolean {
    const before = entries.length;
    entries = entries.filter((entry) => entry.id !== id);
    return entries.length < before;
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
