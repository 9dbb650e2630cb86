/**
 * The job that carries the offline queue to the servers: every 30 s while online, and at once when
 * the machine comes back online (`flushQueueNow`). Runs in the main window only.
 *
 * A row is never replayed by two runs at once. Within the window one run goes at a time (a call
 * during a run waits for that run), and every row is claimed with a conditional update before its
 * replay, so a row that another run has taken meanwhile is skipped.
 */
import { renderMessage, type MessageKey } from "../locales";
import { useUiStore } from "../stores/uiStore";
import { executeQueuedAction, MOVE_TYPES, putBackGivenUpMove } from "./emailActions";
import { classifyActionError, isNotFoundError, type ClassifiedError } from "../core/errors/classifyError";
import { createPeriodicJob, type PeriodicJob } from "../core/jobs/periodicJob";
import { toastHub } from "../core/toastHub";
import { queueEnvironment } from "../core/queue/environment";
import {
  claimOperation,
  compactQueue,
  deleteOperation,
  getPendingOperations,
  getPendingOpsCount,
  incrementRetry,
  recoverInterruptedOperations,
  updateOperationStatus,
  type DbPendingOperation,
} from "../core/queue/pendingOperations";

const JOB_NAME = "QueueProcessor";
const INTERVAL_MS = 30_000;
const ROWS_PER_RUN = 50;

let job: PeriodicJob | null = null;
let running: Promise<void> | null = null;
let recovery: Promise<void> | null = null;

const GAVE_UP_TITLES: Readonly<Record<string, MessageKey>> = {
  archive: "actions.gaveUp.archive",
  trash: "actions.gaveUp.delete",
  permanentDelete: "actions.gaveUp.delete",
  spam: "actions.gaveUp.spam",
};

/**
 * The thread left its folder on this device; `putBack` says whether it is back there now, else
 * the user learns that the next sync brings it back.
 */
function showGaveUp(operationType: string, putBack: boolean): void {
  try {
    toastHub.push({
      kind: "error",
      title: renderMessage(GAVE_UP_TITLES[operationType] ?? "actions.gaveUp.move"),
      body: renderMessage(putBack ? "actions.gaveUp.putBack" : "actions.gaveUp.body"),
    });
  } catch {
    // A toast is a courtesy.
  }
}

class UnreadableParams extends Error {}

function paramsOf(row: DbPendingOperation): Record<string, unknown> {
  let value: unknown;
  try {
    value = JSON.parse(row.params);
  } catch (e) {
    throw new UnreadableParams(`Unreadable params: ${e instanceof Error ? e.message : String(e)}`);
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) throw new UnreadableParams("Unreadable params");
  return value as Record<string, unknown>;
}

/** Replays one claimed row and settles it: deleted, rescheduled or failed. */
async function replay(row: DbPendingOperation): Promise<void> {
  const isMove = MOVE_TYPES.has(row.operation_type);
  try {
    await executeQueuedAction(row.account_id, row.operation_type, paramsOf(row));
  } catch (error) {
    if (isMove && !(error instanceof UnreadableParams) && isNotFoundError(error)) {
      await deleteOperation(row.id);
      return;
    }
    // The parser's message quotes the text it choked on, and that text may read like a network
    // failure; a row that cannot be read never gets better by waiting.
    const classified: ClassifiedError =
      error instanceof UnreadableParams
        ? { type: "permanent", isRetryable: false, message: error.message }
        : classifyActionError(error);
    let gaveUp: boolean;
    if (classified.isRetryable || (isMove && classified.type === "auth")) {
      await updateOperationStatus(row.id, "pending", classified.message);
      gaveUp = (await incrementRetry(row.id)) === "exhausted";
    } else {
      await updateOperationStatus(row.id, "failed", classified.message);
      gaveUp = true;
    }
    // The failed row no longer holds the syncs off the thread, and the thread comes back here
    // to where the server still keeps it.
    if (gaveUp && isMove) {
      const putBack = !(error instanceof UnreadableParams) && (await putBackGivenUpMove(row.account_id, row.operation_type, paramsOf(row)));
      showGaveUp(row.operation_type, putBack);
    }
    return;
  }
  await deleteOperation(row.id);
}

async function refreshPendingCount(): Promise<void> {
  useUiStore.getState().setPendingOpsCount(await getPendingOpsCount());
}

async function runOnce(): Promise<void> {
  if (!queueEnvironment.isOnline()) return;
  // Rows an earlier page load left half-done must be back in the queue before any is picked.
  if (recovery) await recovery;
  await compactQueue();
  const rows = await getPendingOperations(undefined, ROWS_PER_RUN);
  for (const row of rows) {
    // Going offline half-way would only spend the remaining rows' retries on network failures.
    if (!queueEnvironment.isOnline()) break;
    if (!(await claimOperation(row.id))) continue;
    await replay(row);
  }
  await refreshPendingCount();
}

/** One run over the due rows. A call while a run is under way waits for that run. */
export function processQueue(): Promise<void> {
  if (running) return running;
  const run = runOnce().finally(() => {
    running = null;
  });
  running = run;
  return run;
}

/** Starts the "QueueProcessor" job, unless it already runs. The first run is at once. */
export function startQueueProcessor(): void {
  if (job) return;
  // Once per page load: rows in 'executing' now were left by an earlier one.
  recovery ??= recoverInterruptedOperations().then(
    (count) => {
      if (count > 0) console.warn(`[${JOB_NAME}] operations interrupted by the last shutdown:`, count);
    },
    (e: unknown) => {
      console.warn(`[${JOB_NAME}] interrupted operations not recovered:`, e);
    },
  );
  job = createPeriodicJob(JOB_NAME, processQueue, INTERVAL_MS);
  job.start();
}

export function stopQueueProcessor(): void {
  job?.stop();
  job = null;
}

/** Runs the queue once now, when the machine has come back online. Never rejects. */
export async function flushQueueNow(): Promise<void> {
  try {
    await processQueue();
  } catch (e) {
    console.error(`[${JOB_NAME}] flush failed:`, e);
  }
}

/** Test seam: the run under way and the recovery of this page load, settled (never rejects). */
export async function queueProcessorIdleForTests(): Promise<void> {
  await recovery;
  await running?.catch(() => undefined);
}

/** Test seam: no job, no run and no recovery, as a new page load has them. */
export function resetQueueProcessorForTests(): void {
  stopQueueProcessor();
  running = null;
  recovery = null;
}
