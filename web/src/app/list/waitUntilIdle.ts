/**
 * Waiting for a pause in the user's typing and pointing before background work asks a server for
 * something.
 *
 * Stand-in until the background services land: there is no activity tracker yet, so the wait
 * ends at once, as the tracker's own wait does when the user has been idle all along.
 */
export function waitUntilIdle(_maxWaitMs: number): Promise<void> {
  return Promise.resolve();
}
