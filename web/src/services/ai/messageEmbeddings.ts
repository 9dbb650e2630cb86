/**
 * Placeholder for the message-embedding module until the AI layer brings it: semantic indexing is
 * switched off, so the query has no embedding and the semantic retriever finds nothing. The search
 * then ranks by its full-text retrievers alone.
 */
import type { SemanticHit, SemanticRetriever } from "../../core/search/semanticRetriever";

export async function embedSearchQuery(_freeText: string): Promise<number[]> {
  return [];
}

export async function semanticSearchMessages(
  _freeText: string,
  _accountId: string,
  _limit: number,
  _embedding: number[],
): Promise<SemanticHit[]> {
  return [];
}

/** What the App root hands to `setSemanticRetriever`. */
export const messageEmbeddingsRetriever: SemanticRetriever = { embedSearchQuery, semanticSearchMessages };
