/**
 * Thread summaries, made once per thread and kept in the AI cache. Messages whose body was never
 * fetched are fetched first, so the summary reads the mail rather than its snippets.
 */
import { getMessagesForThread } from "../../core/data/messages";
import { getEmailProvider } from "../emailProviders";
import { deleteAiCache, getAiCache, setAiCache } from "./aiCache";
import { cutKeepingGuard, defuseGuardTags, formatMessageForAi, MESSAGE_SEPARATOR, threadSubject, type PromptMessage } from "./promptText";
import { summaryPrompt } from "./prompts";
import { runAiCompletion } from "./registry";

/** The cache type thread summaries are stored under. */
export const THREAD_SUMMARY_CACHE_TYPE = "summary_v4_body";
/** An earlier summary form, read by the thread view and dropped with the current one. */
const LEGACY_SUMMARY_CACHE_TYPE = "summary";

const SUMMARY_INPUT_LIMIT = 6000;
const HYDRATION_WORKERS = 4;

export async function summarizeThread(threadId: string, accountId: string, messages: readonly PromptMessage[]): Promise<string> {
  const cached = await getAiCache(accountId, threadId, THREAD_SUMMARY_CACHE_TYPE);
  if (cached) return cached;
  const joined = messages.map(formatMessageForAi).join(MESSAGE_SEPARATOR);
  const userContent = cutKeepingGuard(`Subject: ${defuseGuardTags(threadSubject(messages))}\n\n${joined}`, SUMMARY_INPUT_LIMIT);
  const summary = await runAiCompletion(summaryPrompt, userContent, "generate");
  await setAiCache(accountId, threadId, THREAD_SUMMARY_CACHE_TYPE, summary);
  return summary;
}

const hasNoBody = (m: { body_text: string | null; body_html: string | null }): boolean =>
  !(m.body_text ?? "").trim() && !(m.body_html ?? "").trim();

const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/** Fetches the bodies of `ids` through the account's provider, a few at a time; failures are logged and skipped. */
async function hydrateBodies(accountId: string, ids: readonly string[]): Promise<void> {
  let provider: Awaited<ReturnType<typeof getEmailProvider>>;
  try {
    provider = await getEmailProvider(accountId);
  } catch (e) {
    console.warn("[summarize] could not resolve provider for body hydration:", errorText(e));
    return;
  }
  let next = 0;
  const worker = async (): Promise<void> => {
    while (next < ids.length) {
      const id = ids[next++] as string;
      try {
        await provider.fetchMessage(id);
      } catch (e) {
        console.warn(`[summarize] body fetch failed for ${id.slice(-12)}:`, errorText(e));
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(HYDRATION_WORKERS, ids.length) }, worker));
}

export async function summarizeThreadById(threadId: string, accountId: string): Promise<string> {
  const cached = await getAiCache(accountId, threadId, THREAD_SUMMARY_CACHE_TYPE);
  if (cached) return cached;
  const missing = (await getMessagesForThread(accountId, threadId)).filter(hasNoBody).map((m) => m.id);
  if (missing.length > 0) await hydrateBodies(accountId, missing);
  return summarizeThread(threadId, accountId, await getMessagesForThread(accountId, threadId));
}

export async function clearSummaryCache(accountId: string, threadId: string): Promise<void> {
  await deleteAiCache(accountId, threadId, THREAD_SUMMARY_CACHE_TYPE);
  await deleteAiCache(accountId, threadId, LEGACY_SUMMARY_CACHE_TYPE);
}
