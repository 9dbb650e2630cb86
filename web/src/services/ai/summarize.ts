/**
 * PLACEHOLDER for thread summaries by the language model. No provider can be set up yet, so every
 * call fails the way an unconfigured AI layer does and views show their settings hint; the real
 * module replaces this one in place.
 */
import { AiError } from "./aiError";

/** The cache type thread summaries are stored under. */
export const THREAD_SUMMARY_CACHE_TYPE = "summary_v4_body";

export async function summarizeThreadById(threadId: string, accountId: string): Promise<string> {
  void threadId;
  void accountId;
  throw new AiError("NOT_CONFIGURED", "NOT_CONFIGURED: no AI provider is set up");
}
