/**
 * The semantic index of one account, built in the background. The run cannot be cancelled: the
 * indexer is given no abort signal. While embeddings are switched off nothing starts it.
 */
import { createAccountJob, type AccountJobState, type JobListener } from "./backgroundJob";
import { indexAccountEmbeddings, isEmbeddingEnabled } from "./messageEmbeddings";

export const INDEX_BATCH_SIZE = 128;

export interface IndexingDone {
  embedded: number;
  skippedUnchanged: number;
  elapsedMs: number;
}

export type IndexingJobState = AccountJobState<IndexingDone>;

const job = createAccountJob<IndexingDone>("indexingJob", (id) => `Indexing already running for another account (${id}).`);

export const subscribeIndexingJob = (listener: JobListener<IndexingJobState>): (() => void) => job.subscribe(listener);
export const getIndexingJobState = (): IndexingJobState => job.get();
export const resetIndexingJob = (): void => job.reset();

export type Indexer = typeof indexAccountEmbeddings;

/**
 * Starts indexing the account; refused with a thrown error while another account is indexed.
 * Answers when the run ended. `indexer` is the real one but for tests of the job itself.
 */
export function startIndexingJob(accountId: string, indexer: Indexer = indexAccountEmbeddings): Promise<void> {
  if (!isEmbeddingEnabled() && indexer === indexAccountEmbeddings) return Promise.resolve();
  return job.start(accountId, async ({ report }) => {
    const result = await indexer(accountId, { batchSize: INDEX_BATCH_SIZE, onProgress: report });
    return { embedded: result.embedded, skippedUnchanged: result.skippedUnchanged, elapsedMs: result.elapsedMs };
  });
}
