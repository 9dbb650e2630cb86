/**
 * Semantic indexing of messages, switched off in this system: every operation answers empty or
 * zero, so the search ranks by its full-text retrievers alone, the Gmail sync's hook does nothing
 * and the AI settings show no coverage. The text builder and the back-fill loop keep their logic,
 * so an embedding back end can be put behind the batch and query operations alone.
 */
import { getDb } from "../../core/db/database";
import type { SemanticHit, SemanticRetriever } from "../../core/search/semanticRetriever";

export interface EmbeddingCoverage {
  accountId: string;
  totalMessages: number;
  embeddedMessages: number;
  modelId: string;
}

export interface EmbeddingBackfillResult {
  embedded: number;
  skippedUnchanged: number;
  totalBatches: number;
  elapsedMs: number;
}

export interface EmbeddingBatchResult {
  embedded: number;
  skippedUnchanged: number;
  elapsedMs: number;
}

export interface EmbeddingInput {
  accountId: string;
  messageId: string;
  text: string;
}

export interface BackfillOptions {
  batchSize?: number;
  onProgress?: (done: number, total: number) => void;
  signal?: AbortSignal;
}

const DEFAULT_BATCH_SIZE = 128;

export function isEmbeddingEnabled(): boolean {
  return false;
}

export async function getEmbeddingCoverage(accountId: string): Promise<EmbeddingCoverage> {
  return { accountId, totalMessages: 0, embeddedMessages: 0, modelId: "disabled" };
}

/** The ids of the account's messages that still need an embedding. */
export async function getMessagesNeedingEmbedding(accountId: string, batchSize: number): Promise<string[]> {
  void accountId;
  void batchSize;
  return [];
}

export async function embedMessageBatch(items: readonly EmbeddingInput[]): Promise<EmbeddingBatchResult> {
  void items;
  return { embedded: 0, skippedUnchanged: 0, elapsedMs: 0 };
}

export async function embedQuery(freeText: string): Promise<number[]> {
  void freeText;
  return [];
}
export const embedSearchQuery = embedQuery;

export async function semanticSearch(freeText: string, accountId: string, limit = 50, embedding: number[] = []): Promise<SemanticHit[]> {
  void freeText;
  void accountId;
  void limit;
  void embedding;
  return [];
}
export const semanticSearchMessages = semanticSearch;

/** Called after new messages are stored. */
export async function embedNewMessages(accountId: string, messageIds: readonly string[]): Promise<void> {
  void accountId;
  void messageIds;
}

/** The text a message is embedded from: sender, subject, snippet (unless it repeats the subject) and body. */
export function buildEmbeddingText(
  subject: string | null | undefined,
  snippet: string | null | undefined,
  bodyText: string | null | undefined,
  fromName: string | null | undefined,
  fromAddress: string | null | undefined,
): string {
  const parts: string[] = [];
  const sender = [fromName, fromAddress].filter((p) => !!p).join(" ");
  if (sender) parts.push(`From: ${sender}`);
  if (subject) parts.push(`Subject: ${subject}`);
  if (snippet && snippet.trim() !== (subject ?? "").trim()) parts.push(snippet);
  if (bodyText) parts.push(bodyText);
  return parts.join("\n\n");
}

interface EmbeddingSourceRow {
  id: string;
  subject: string | null;
  snippet: string | null;
  body_text: string | null;
  from_name: string | null;
  from_address: string | null;
}

export async function backfillEmbeddings(accountId: string, options: BackfillOptions = {}): Promise<EmbeddingBackfillResult> {
  const started = Date.now();
  const batchSize = options.batchSize ?? DEFAULT_BATCH_SIZE;
  let embedded = 0;
  let skippedUnchanged = 0;
  let totalBatches = 0;
  const coverage = await getEmbeddingCoverage(accountId);
  const total = coverage.totalMessages;
  const already = coverage.embeddedMessages;
  options.onProgress?.(already, total);
  while (!options.signal?.aborted) {
    const ids = await getMessagesNeedingEmbedding(accountId, batchSize);
    if (ids.length === 0) break;
    const db = await getDb();
    const rows = await db.select<EmbeddingSourceRow>(
      `SELECT id, subject, snippet, body_text, from_name, from_address FROM messages
       WHERE account_id = $1 AND id IN (${ids.map((_, i) => `$${i + 2}`).join(", ")})`,
      [accountId, ...ids],
    );
    const batch = await embedMessageBatch(
      rows.map((r) => ({
        accountId,
        messageId: r.id,
        text: buildEmbeddingText(r.subject, r.snippet, r.body_text, r.from_name, r.from_address),
      })),
    );
    embedded += batch.embedded;
    skippedUnchanged += batch.skippedUnchanged;
    totalBatches += 1;
    options.onProgress?.(Math.min(already + embedded + skippedUnchanged, total), total);
    if (batch.embedded === 0 && batch.skippedUnchanged === 0) break;
  }
  return { embedded, skippedUnchanged, totalBatches, elapsedMs: Math.round(Date.now() - started) };
}
export const indexAccountEmbeddings = backfillEmbeddings;

/** What the App root hands to `setSemanticRetriever`. */
export const messageEmbeddingsRetriever: SemanticRetriever = { embedSearchQuery, semanticSearchMessages };
