/**
 * Window-wide background jobs: one state per job for the whole window, which panels only observe.
 * A job outlives the panel that started it, so the panel shows the state again when reopened.
 */

export type JobListener<S> = (state: S) => void;

export interface BackgroundJob<S> {
  get(): S;
  /** Replaces the state (never changed in place) and calls every listener with it. */
  set(next: S): void;
  /** Calls the listener at once with the current state, then after every change. */
  subscribe(listener: JobListener<S>): () => void;
}

export function createBackgroundJob<S>(name: string, initial: S): BackgroundJob<S> {
  let state = initial;
  const listeners = new Set<JobListener<S>>();
  const call = (listener: JobListener<S>) => {
    try {
      listener(state);
    } catch (e) {
      // One broken panel must not keep the others from hearing about the job.
      console.warn(`[${name}] subscriber threw:`, e);
    }
  };
  return {
    get: () => state,
    set(next) {
      state = next;
      for (const listener of [...listeners]) call(listener);
    },
    subscribe(listener) {
      listeners.add(listener);
      call(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

/** The text of a failure: an error's message, else whatever was thrown, as text. */
export const failureText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export type AccountJobState<D> =
  | { kind: "idle" }
  | { kind: "running"; accountId: string; done: number; total: number; startedAt: number }
  | ({ kind: "done"; accountId: string; finishedAt: number } & D)
  | { kind: "error"; accountId: string; message: string };

export interface RunControl {
  /** Takes progress into the state only while this run is still the job's run. */
  report(done: number, total: number): void;
  signal: AbortSignal;
}

export interface AccountJob<D> {
  get(): AccountJobState<D>;
  subscribe(listener: JobListener<AccountJobState<D>>): () => void;
  /**
   * Starts a run for the account: ignored while one runs for the same account, refused (thrown)
   * while one runs for another. Answers when the run has ended; callers need not wait.
   */
  start(accountId: string, run: (control: RunControl) => Promise<D>): Promise<void>;
  /** Back to idle, unless a run is under way. */
  reset(): void;
}

/**
 * A job that runs for one account at a time and reports done/total. `busyText` is the refusal of a
 * start for another account while one runs.
 */
export function createAccountJob<D extends object>(
  name: string,
  busyText: (runningAccountId: string) => string,
  onDone?: () => void,
): AccountJob<D> {
  const job = createBackgroundJob<AccountJobState<D>>(name, { kind: "idle" });
  let current: object | null = null;
  return {
    get: job.get,
    subscribe: job.subscribe,
    start(accountId, run) {
      const state = job.get();
      if (state.kind === "running") {
        if (state.accountId === accountId) return Promise.resolve();
        throw new Error(busyText(state.accountId));
      }
      const token = {};
      current = token;
      const controller = new AbortController();
      job.set({ kind: "running", accountId, done: 0, total: 0, startedAt: Date.now() });
      const mine = () => {
        const now = job.get();
        return current === token && now.kind === "running" && now.accountId === accountId;
      };
      const control: RunControl = {
        signal: controller.signal,
        report(done, total) {
          const now = job.get();
          if (!mine() || now.kind !== "running") return;
          job.set({ ...now, done, total });
        },
      };
      return run(control).then(
        (result) => {
          if (!mine()) return;
          current = null;
          job.set({ ...result, kind: "done", accountId, finishedAt: Date.now() });
          onDone?.();
        },
        (e: unknown) => {
          if (!mine()) return;
          current = null;
          job.set({ kind: "error", accountId, message: failureText(e) });
        },
      );
    },
    reset() {
      if (job.get().kind === "running") return;
      job.set({ kind: "idle" });
    },
  };
}
