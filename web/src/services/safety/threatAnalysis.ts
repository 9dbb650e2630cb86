/**
 * Security assessment of threads: whether a thread looks like a scam and how much its sender is
 * trusted. The analysis itself comes with the mail rules and safety work; until then no thread
 * has an assessment, no batch changes anything and trusting a sender is refused.
 */

export interface ThreatAssessment {
  /** "warn", "danger", "trusted", … */
  level: string;
  /** Names of the signals behind the level, most telling first. */
  signals: string[];
}

/** The thread's assessment, made when it has none yet; null while nothing is known. */
export async function ensureThreadThreat(
  _accountId: string,
  _threadId: string,
  _ownAddresses: readonly string[],
): Promise<ThreatAssessment | null> {
  return null;
}

/** Assesses the threads that need it; answers whether any assessment changed. */
export async function analyzeThreadsBatch(
  _accountId: string,
  _threadIds: readonly string[],
  _ownAddresses: readonly string[],
): Promise<boolean> {
  return false;
}

/** Marks the thread's sender as trusted. */
export async function trustThread(_accountId: string, _threadId: string): Promise<void> {
  throw new Error("not implemented");
}
