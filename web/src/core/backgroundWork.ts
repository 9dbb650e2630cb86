/**
 * Work a window starts and never awaits (start-up's background jobs). Nothing in the application
 * waits for it; a test does, before its host goes away, so that work begun in one test cannot
 * reach a closed host or the next test's.
 */
let running: Array<Promise<unknown>> = [];
const stoppers: Array<() => Promise<unknown> | void> = [];

/** Records work started in the background; it must not reject (its starter logs its failure). */
export function startedInBackground(work: Promise<unknown>): void {
  running.push(work);
}

/** Registers how to stop a recurring piece of background work (a job), once per module. */
export function stopsInBackgroundForTests(stop: () => Promise<unknown> | void): void {
  stoppers.push(stop);
}

/** Test seam: stops the recurring work and waits until everything started has settled. */
export async function backgroundSettledForTests(): Promise<void> {
  for (const stop of stoppers) await stop();
  const settling = running;
  running = [];
  await Promise.all(settling);
}
