/**
 * Draft writes the composers still owe the compose-draft store: autosaves waiting for the body to
 * rest, and writes under way. A quit or restart of the host would otherwise lose whatever was
 * typed in the last second and a half; before the window goes, the waiting autosaves run at once
 * and every write is awaited, for a limited time so a stuck store cannot hold the exit.
 */

interface ScheduledWrite {
  timer: ReturnType<typeof setTimeout>;
  write: () => void;
}

const scheduled = new Set<ScheduledWrite>();
const underWay = new Set<Promise<void>>();

/**
 * How long an exit waits for the draft writes before it goes on without them: the host gives the
 * page 2 s to say it is ready, and the answer must land inside them.
 */
export const DRAFT_WRITES_WAIT_MS = 1500;

/**
 * Runs `write` after `delayMs`, or sooner when the writes are flushed. Answers the cancel, which
 * suits an effect's clean-up: a newer change or a closed composer drops the waiting write.
 */
export function scheduleDraftWrite(delayMs: number, write: () => void): () => void {
  const entry: ScheduledWrite = {
    write,
    timer: setTimeout(() => {
      scheduled.delete(entry);
      write();
    }, delayMs),
  };
  scheduled.add(entry);
  return () => {
    clearTimeout(entry.timer);
    scheduled.delete(entry);
  };
}

/** Keeps a draft write in view until it settles; answers it unchanged, its failure is the writer's to report. */
export function trackDraftWrite<T>(write: Promise<T>): Promise<T> {
  const settled = write.then(
    () => undefined,
    () => undefined,
  );
  underWay.add(settled);
  void settled.then(() => underWay.delete(settled));
  return write;
}

/**
 * Runs every waiting autosave now and waits until all draft writes have settled, failed ones
 * included, but no longer than `waitMs`. True when they settled in time.
 */
export async function flushDraftWrites(waitMs: number = DRAFT_WRITES_WAIT_MS): Promise<boolean> {
  for (const entry of [...scheduled]) {
    clearTimeout(entry.timer);
    scheduled.delete(entry);
    try {
      entry.write();
    } catch (err) {
      // One composer's fault must not keep the others' drafts from being written.
      console.warn("[drafts] autosave before exit failed:", err);
    }
  }
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<boolean>((resolve) => {
    timer = setTimeout(() => resolve(false), waitMs);
  });
  try {
    return await Promise.race([Promise.all([...underWay]).then(() => true), limit]);
  } finally {
    clearTimeout(timer);
  }
}
