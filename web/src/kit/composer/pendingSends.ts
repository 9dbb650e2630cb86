/**
 * Sends waiting out their undo delay. Each has its own timer and its own Undo, so a second send
 * started within the delay never replaces the first one; the composer store's timer field holds
 * the newest and its visibility flag stays on while any is pending or under way.
 */
import { create } from "zustand";
import { getSetting } from "../../core/settings/settings";
import { useComposerStore } from "../../stores/composerStore";

export const DEFAULT_UNDO_SEND_SECONDS = 5;

/** `undo_send_delay_seconds` as whole milliseconds; unset or unreadable gives the default. */
export async function readUndoSendDelayMs(): Promise<number> {
  let text: string | null = null;
  try {
    text = await getSetting("undo_send_delay_seconds");
  } catch {
    // An unreadable setting is the default delay, never no delay.
  }
  const seconds = /^\s*\d+\s*$/.test(text ?? "") ? Number.parseInt(text!, 10) : DEFAULT_UNDO_SEND_SECONDS;
  return seconds * 1000;
}

export interface PendingSend {
  id: number;
  delayMs: number;
  /** Set once the delay is over and the message is on its way: Undo is gone. */
  sending: boolean;
}

interface PendingSendState {
  sends: PendingSend[];
}

export const usePendingSends = create<PendingSendState>()(() => ({ sends: [] }));

interface Entry {
  timer: ReturnType<typeof setTimeout>;
  restore: () => void;
  /** Runs the delivery once, however often it is asked for. */
  go: () => Promise<void>;
}

const entries = new Map<number, Entry>();
const delivering = new Set<Promise<void>>();
let nextId = 1;

function update(fn: (sends: PendingSend[]) => PendingSend[]): void {
  const sends = fn(usePendingSends.getState().sends);
  usePendingSends.setState({ sends });
  useComposerStore.getState().setUndoSendVisible(sends.length > 0);
}

function forget(id: number): void {
  const entry = entries.get(id);
  entries.delete(id);
  const store = useComposerStore.getState();
  if (entry && store.undoSendTimer === entry.timer) store.setUndoSendTimer(null);
  update((sends) => sends.filter((s) => s.id !== id));
}

/**
 * Runs `deliver` after `delayMs` unless undone first; `restore` is what Undo gives back (the
 * message reopened for editing). The toast row stays until `deliver` has finished.
 */
export function startPendingSend(options: { delayMs: number; deliver: () => Promise<void>; restore: () => void }): number {
  const id = nextId++;
  let running: Promise<void> | null = null;
  const go = () => {
    if (running) return running;
    update((sends) => sends.map((s) => (s.id === id ? { ...s, sending: true } : s)));
    const done = options.deliver().finally(() => {
      forget(id);
      delivering.delete(done);
    });
    delivering.add(done);
    running = done;
    return done;
  };
  const timer = setTimeout(() => {
    if (entries.has(id)) void go();
  }, options.delayMs);
  entries.set(id, { timer, restore: options.restore, go });
  useComposerStore.getState().setUndoSendTimer(timer);
  update((sends) => [...sends, { id, delayMs: options.delayMs, sending: false }]);
  return id;
}

/** Cancels a send still waiting and gives its message back; false when it already left. */
export function undoPendingSend(id: number): boolean {
  const entry = entries.get(id);
  const pending = usePendingSends.getState().sends.find((s) => s.id === id);
  if (!entry || !pending || pending.sending) return false;
  clearTimeout(entry.timer);
  forget(id);
  entry.restore();
  return true;
}

/**
 * Sends every message still waiting out its delay now, and settles once every delivery under way
 * has ended (whether it succeeded or not): a window about to close hands nothing to a timer it
 * would take with it.
 */
export async function sendPendingNow(): Promise<void> {
  for (const entry of [...entries.values()]) {
    clearTimeout(entry.timer);
    void entry.go();
  }
  await Promise.allSettled([...delivering]);
}
