/**
 * Named background jobs of the main window: the work runs once at start and then at a fixed
 * interval, and a failing run is logged without stopping the job.
 */

export interface PeriodicJob {
  /** Runs the work at once (not waiting for it) and then every interval; does nothing while running. */
  start(): void;
  /** Cancels the interval; a run already under way finishes. */
  stop(): void;
  /** Settles when no run is under way (at once when none is). */
  idle(): Promise<void>;
}

/** The timer functions a job uses; tests hand in their own clock. */
export interface JobTimers {
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const globalTimers: JobTimers = {
  setInterval: (callback, ms) => globalThis.setInterval(callback, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof globalThis.setInterval>),
};

export const DEFAULT_JOB_INTERVAL_MS = 60_000;

export function createPeriodicJob(
  name: string,
  work: () => Promise<unknown>,
  intervalMs: number = DEFAULT_JOB_INTERVAL_MS,
  timers: JobTimers = globalTimers,
): PeriodicJob {
  let timer: unknown;
  let running = false;
  let inFlight: Promise<void> | null = null;

  async function runOnce(): Promise<void> {
    try {
      await work();
    } catch (e) {
      console.error(`[${name}] check failed:`, e);
    }
  }

  function run(): void {
    // A run never starts while the previous one is still waiting (a slow server, a long batch):
    // it could take up the same work again, such as replaying a queued operation or sending a
    // scheduled message twice. The tick is skipped; the next one comes at the next interval.
    if (inFlight) return;
    const current = runOnce();
    inFlight = current;
    void current.then(() => {
      if (inFlight === current) inFlight = null;
    });
  }

  return {
    start() {
      if (running) return;
      running = true;
      timer = timers.setInterval(run, intervalMs);
      run();
    },
    stop() {
      if (!running) return;
      running = false;
      timers.clearInterval(timer);
      timer = undefined;
    },
    idle() {
      return inFlight ?? Promise.resolve();
    },
  };
}

/** A module's one job, made on first start: what the modules behind the named jobs export. */
export interface JobSwitch {
  start(): void;
  /** Stops the job; settles when a run under way has finished. */
  stop(): Promise<void>;
}

export function jobSwitch(name: string, work: () => Promise<unknown>, intervalMs: number = DEFAULT_JOB_INTERVAL_MS): JobSwitch {
  let job: PeriodicJob | null = null;
  return {
    start() {
      job ??= createPeriodicJob(name, work, intervalMs);
      job.start();
    },
    stop() {
      job?.stop();
      return job?.idle() ?? Promise.resolve();
    },
  };
}
