/**
 * The window's list of toasts. The hub keeps the list and tells its listeners; showing a toast,
 * timing it out and its buttons belong to the view, which reads the list through
 * `subscribe`/`snapshot` (the pair React's useSyncExternalStore expects).
 */

export type ToastKind = "mail" | "success" | "info" | "error" | "update";

export interface Toast {
  id: string;
  kind: ToastKind;
  title: string;
  body?: string;
  /** How long the view shows the toast. */
  durationMs: number;
  // Passed through for the view.
  fromAddress?: string;
  accountId?: string;
  threadId?: string;
  onClick?: () => void;
  onArchive?: () => void;
  updateVersion?: string;
  onRestart?: () => void | Promise<void>;
}

/** A toast as callers push it: the hub gives the id, and the duration when it is left out. */
export type ToastInput = Omit<Toast, "id" | "durationMs"> & { durationMs?: number };

export interface ToastHub {
  /** Adds the toast (keeping the newest five) and answers its id. */
  push(toast: ToastInput): string;
  /** Removes the toast, unless it is an "update" toast: that one stays until `clear`. */
  dismiss(id: string): void;
  /** Removes every toast, "update" included. */
  clear(): void;
  /** The current list; the same object until the next change. */
  snapshot(): readonly Toast[];
  /** Adds a listener; answers the operation that removes it. */
  subscribe(listener: () => void): () => void;
}

export const TOAST_DURATIONS: Readonly<Record<ToastKind, number>> = {
  mail: 6000,
  success: 3500,
  info: 4500,
  error: 10_000,
  // Until the user acts on it.
  update: Number.MAX_SAFE_INTEGER,
};

export const MAX_TOASTS = 5;

const EMPTY: readonly Toast[] = Object.freeze([]);

/** A hub of its own; `now` is the clock of the ids. */
export function createToastHub(now: () => number = Date.now): ToastHub {
  let toasts: readonly Toast[] = EMPTY;
  let counter = 0;
  const listeners = new Set<() => void>();

  function replace(next: readonly Toast[]): void {
    toasts = next;
    // Listeners are view code: one that throws must neither reach the action that pushed the
    // toast nor keep the other listeners from hearing of the change.
    for (const listener of Array.from(listeners)) {
      try {
        listener();
      } catch (e) {
        console.error("[toastHub] listener failed:", e);
      }
    }
  }

  return {
    push(input) {
      counter += 1;
      const id = `toast-${now()}-${counter}`;
      const toast: Toast = { ...input, id, durationMs: input.durationMs ?? TOAST_DURATIONS[input.kind] };
      replace([...toasts, toast].slice(-MAX_TOASTS));
      return id;
    },
    dismiss(id) {
      const index = toasts.findIndex((t) => t.id === id);
      if (index < 0 || toasts[index]?.kind === "update") return;
      replace(toasts.filter((_, i) => i !== index));
    },
    clear() {
      if (toasts.length === 0) return;
      replace(EMPTY);
    },
    snapshot: () => toasts,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

/** The window's hub. */
export const toastHub: ToastHub = createToastHub();
