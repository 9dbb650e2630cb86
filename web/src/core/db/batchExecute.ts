import { batchArgs, invoke } from "../../host";

export interface BatchStatement {
  sql: string;
  params: unknown[];
}

export interface BatchResult {
  rows_affected: number;
  elapsed_ms: number;
}

/**
 * Runs the statements as one transaction on the host. The host binds each statement's values in
 * list order to its distinct placeholders in order of first occurrence, refuses a statement that
 * yields a row, and rolls the whole batch back on any failure; its error text arrives unchanged.
 * Batches that name one `chain` may be sent before the one before has answered: the host runs
 * them in call order and refuses every batch of a chain after one of it failed.
 */
export async function batchExecute(statements: BatchStatement[], chain?: string): Promise<BatchResult> {
  if (statements.length === 0) return { rows_affected: 0, elapsed_ms: 0 };
  return invoke<BatchResult>("db_execute_batch", { ...batchArgs(statements), ...(chain === undefined ? {} : { chain }) });
}
