/**
 * PLACEHOLDER for the inbox categorisation: the names the sync engine calls, with no verdict and
 * no writes. The real pipeline and the category data replace this module in place; until then a
 * new inbox thread simply stays without a category row, as it would with categorisation off.
 */

export type ThreadCategorySource = "sender-override" | "correspondence-history" | "rules" | "embedding" | "default";

export interface CategorizeThreadInput {
  accountId: string;
  messageId: string;
  labelIds: string[];
  fromAddress: string;
  listUnsubscribe: string | null;
  subject: string;
  userEmail: string | null;
}

export interface ThreadCategoryVerdict {
  category: string;
  source: ThreadCategorySource;
  confidence?: number;
}

export interface ThreadCategoryRow {
  category: string;
  isManual: boolean;
}

/** Placeholder: answers null, which the engine reads as "nothing to decide". */
export async function categorizeThread(input: CategorizeThreadInput): Promise<ThreadCategoryVerdict | null> {
  void input;
  return null;
}

/** Placeholder: reads nothing, so every thread looks uncategorised. */
export async function getThreadCategoryWithManual(accountId: string, threadId: string): Promise<ThreadCategoryRow | null> {
  void accountId;
  void threadId;
  return null;
}

/** Placeholder: writes nothing. */
export async function setThreadCategory(accountId: string, threadId: string, category: string, isManual: boolean): Promise<void> {
  void accountId;
  void threadId;
  void category;
  void isManual;
}

export interface RefinementCandidate {
  threadId: string;
  subject: string;
  snippet: string;
  fromAddress: string;
  source: string;
}

export interface RefinementResult {
  refined: number;
  total: number;
  status: string;
}

/** Placeholder: refines nothing; the language-model pass arrives with the categorisation. */
export async function refineCandidatesWithLlm(accountId: string, candidates: readonly RefinementCandidate[]): Promise<RefinementResult> {
  void accountId;
  return { refined: 0, total: candidates.length, status: "skipped" };
}

/** Placeholder: finds nothing to categorise, so no event fires. */
export async function backfillUncategorizedThreads(accountId: string, pageSize = 50): Promise<number> {
  void accountId;
  void pageSize;
  return 0;
}
