/**
 * PLACEHOLDER for the user-activity tracker of the background services: with no tracker yet the
 * user always looks idle, so background work paced by it simply runs.
 */
export function isUserBusy(): boolean {
  return false;
}
