/**
 * Where the language model meets the local verdicts: it re-sorts the doubtful ones in batches,
 * back-fill gives every uncategorised inbox thread a local verdict first, and after each sync the
 * newest computed verdicts are offered once more. Every write here is a computed one through the
 * guarded statement, so a thread the user moves while the model is answering keeps the user's
 * category.
 */
import { getAccount } from "../../core/accounts/accounts";
import { getMessagesForThread } from "../../core/data/messages";
import { getThreadLabelIds } from "../../core/data/threads";
import { getSetting } from "../../core/settings/settings";
import { chunked } from "../../core/data/statements";
import { isAiAvailable } from "../ai/registry";
import { categorizeThreads, type CategorizableThread } from "../ai/threadClassification";
import { announceCategoriesChanged } from "./categorySet";
import { getRecentRuleCategorizedThreadIds, getUncategorizedInboxThreadIds, setThreadCategoriesBatch, type InboxThreadSummary } from "./categoryStore";
import { categorizeThread } from "./pipeline";

export interface RefinementCandidate {
  threadId: string;
  subject: string;
  snippet: string;
  fromAddress: string;
  source: string;
}
export type CategoryCandidate = RefinementCandidate;

export type RefineStatus = "no-candidates" | "local-only-mode" | "ai-unavailable" | "ok" | "error";

export interface RefinementResult {
  refined: number;
  total: number;
  status: RefineStatus;
}

/** Above this many candidates only the default verdicts go to the model. */
export const BULK_THRESHOLD = 25;
export const MODEL_BATCH = 25;
export const BACKFILL_PAGE = 50;
export const NEW_THREADS_LOOKED_AT = 20;

async function ownAddress(accountId: string): Promise<string | null> {
  try {
    return (await getAccount(accountId))?.email ?? null;
  } catch {
    return null;
  }
}

const forModel = (id: string, row: { subject?: string | null; snippet?: string | null; fromAddress?: string | null }): CategorizableThread => ({
  id,
  subject: row.subject ?? "",
  snippet: row.snippet ?? "",
  fromAddress: row.fromAddress ?? "",
});

/** Never throws: a missing model, local-only mode and failures come back as the status. */
export async function refineCandidatesWithLlm(accountId: string, candidates: readonly RefinementCandidate[]): Promise<RefinementResult> {
  const total = candidates.length;
  if (total === 0) return { refined: 0, total: 0, status: "no-candidates" };
  let refined = 0;
  try {
    if ((await getSetting("classification_mode")) === "local-only") return { refined: 0, total, status: "local-only-mode" };
    let available = false;
    try {
      available = await isAiAvailable();
    } catch {
      available = false;
    }
    if (!available) return { refined: 0, total, status: "ai-unavailable" };
    const userEmail = await ownAddress(accountId);
    let kept: readonly RefinementCandidate[] = candidates;
    if (total > BULK_THRESHOLD) {
      kept = candidates.filter((c) => c.source !== "rules");
      if (kept.length < total) console.log(`[llmRefineThreads] bulk mode: dropped ${total - kept.length} rule verdicts, kept ${kept.length}`);
    }
    for (const batch of chunked(kept, MODEL_BATCH)) {
      const verdicts = await categorizeThreads(
        batch.map((c) => forModel(c.threadId, c)),
        userEmail,
      );
      refined += await setThreadCategoriesBatch(accountId, verdicts);
    }
  } catch (e) {
    console.warn("[llmRefineThreads] failed:", e);
    return { refined: 0, total, status: "error" };
  }
  if (refined > 0) announceCategoriesChanged();
  return { refined, total, status: "ok" };
}

async function categorizeStoredThread(
  accountId: string,
  row: InboxThreadSummary,
  userEmail: string | null,
): Promise<{ category: string; candidate: RefinementCandidate | null }> {
  const [labelIds, messages] = await Promise.all([getThreadLabelIds(accountId, row.id), getMessagesForThread(accountId, row.id)]);
  // Oldest first from the store; of two sharing the newest date the later id counts, as in the lists.
  const newest = messages.reduce<(typeof messages)[number] | undefined>(
    (best, m) => (!best || m.date > best.date || (m.date === best.date && m.id > best.id) ? m : best),
    undefined,
  );
  const fromAddress = newest?.from_address || row.fromAddress || null;
  const verdict = await categorizeThread({
    accountId,
    messageId: newest?.id ?? row.id,
    labelIds,
    fromAddress,
    listUnsubscribe: newest?.list_unsubscribe ?? null,
    subject: newest?.subject ?? row.subject ?? null,
    userEmail,
  });
  if (verdict.source === "sender-override" || verdict.source === "correspondence-history") return { category: verdict.category, candidate: null };
  const { subject, snippet } = forModel(row.id, { subject: newest?.subject ?? row.subject, snippet: newest?.snippet ?? row.snippet });
  return { category: verdict.category, candidate: { threadId: row.id, subject, snippet, fromAddress: fromAddress ?? "", source: verdict.source } };
}

/** Answers how many threads it categorised; a failing read or write is thrown to the caller. */
export async function backfillUncategorizedThreads(accountId: string, pageSize = BACKFILL_PAGE): Promise<number> {
  const userEmail = await ownAddress(accountId);
  const candidates: RefinementCandidate[] = [];
  let count = 0;
  for (;;) {
    const page = await getUncategorizedInboxThreadIds(accountId, pageSize);
    const results = await Promise.all(page.map((row) => categorizeStoredThread(accountId, row, userEmail)));
    await setThreadCategoriesBatch(accountId, new Map(page.map((row, i) => [row.id, (results[i] as { category: string }).category])));
    count += page.length;
    for (const r of results) if (r.candidate) candidates.push(r.candidate);
    // The threads just written are no longer uncategorised, so the next page needs no offset.
    if (page.length === 0 || page.length < pageSize) break;
  }
  if (candidates.length > 0) {
    const result = await refineCandidatesWithLlm(accountId, candidates);
    if (result.refined > 0 || result.status === "error") {
      console.log(`[backfill] LLM-refinement: ${result.refined}/${result.total} refined (status=${result.status})`);
    }
  }
  if (count > 0) announceCategoriesChanged();
  return count;
}

/** Lets the model re-sort the newest computed verdicts after a sync; never throws, fires nothing. */
export async function categorizeNewThreads(accountId: string): Promise<void> {
  try {
    if (!(await isAiAvailable()) || (await getSetting("ai_auto_categorize")) === "false") return;
    const rows = await getRecentRuleCategorizedThreadIds(accountId, NEW_THREADS_LOOKED_AT);
    if (rows.length === 0) return;
    const verdicts = await categorizeThreads(rows.map((row) => forModel(row.id, row)));
    if (verdicts.size === 0) return;
    await setThreadCategoriesBatch(accountId, verdicts);
  } catch (e) {
    console.warn("Auto-categorization failed:", e);
  }
}
