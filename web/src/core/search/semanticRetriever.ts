/**
 * The semantic half of the message search. The retriever lives with the AI services, a layer above
 * this one, so it is handed in at start-up instead of imported; until one is, the search runs on
 * its full-text retrievers alone, which is also what the switched-off retriever answers.
 */

/** One message of the semantic list, best first. */
export interface SemanticHit {
  messageId: string;
  score: number;
}

export interface SemanticRetriever {
  /** The query's embedding. */
  embedSearchQuery(freeText: string): Promise<number[]>;
  /** The account's messages nearest to the query, best first, at most `limit`. */
  semanticSearchMessages(freeText: string, accountId: string, limit: number, embedding: number[]): Promise<SemanticHit[]>;
}

let current: SemanticRetriever | null = null;

/** Installs the retriever the hybrid search asks; null takes it away again. */
export function setSemanticRetriever(retriever: SemanticRetriever | null): void {
  current = retriever;
}

export function semanticRetriever(): SemanticRetriever | null {
  return current;
}
