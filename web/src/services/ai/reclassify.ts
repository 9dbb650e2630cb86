/**
 * Runs the inbox categorisation again over the whole inbox of one account: the local pipeline
 * first, then the language model in small batches with retries. One run at a time for the window;
 * it goes on while the settings dialog is closed.
 */
import { getAccount } from "../../core/accounts/accounts";
import { getDb } from "../../core/db/database";
import { getSetting } from "../../core/settings/settings";
import { ALL_CATEGORIES, isInboxCategory, type InboxCategory } from "../categories/categorySet";
import { writeComputedCategories } from "../categories/categoryStore";
import { categorizeThread } from "../categories/pipeline";
import { createAccountJob, type AccountJobState, type JobListener } from "./backgroundJob";
import { isAiAvailable } from "./registry";
import { categorizeThreads } from "./threadClassification";

export const RECLASSIFY_PAGE_SIZE = 200;
export const LLM_BATCH_SIZE = 10;
export const LLM_ATTEMPTS = 3;
/** The waits before the second and the third attempt of a batch. */
export const LLM_RETRY_WAITS_MS = [800, 2400] as const;

export const AI_ONLY_NEEDS_PROVIDER =
  "AI-only kräver att en AI-provider är aktiv. Kontrollera att 'Built-in Cloud AI' är ikryssad i Settings → AI, eller välj en BYOK-provider med giltig nyckel.";

export const SYNC_DONE_EVENT = "dariv-sync-done";

export type ClassificationMode = "hybrid" | "local-only";

export async function getClassificationMode(): Promise<ClassificationMode> {
  try {
    return (await getSetting("classification_mode")) === "local-only" ? "local-only" : "hybrid";
  } catch {
    return "hybrid";
  }
}

export interface ReclassifyProgress {
  done: number;
  total: number;
}

export interface ReclassifyOptions {
  aiOnly?: boolean;
  onlyPrimary?: boolean;
  /** Threads per page. */
  batchSize?: number;
  signal?: AbortSignal;
  onProgress?: (progress: ReclassifyProgress) => void;
}

export interface ReclassifyResult {
  scanned: number;
  changed: number;
  movedFromPrimary: number;
  llmMoved: number;
  elapsedMs: number;
  byCategory: Record<string, number>;
}

interface Candidate {
  threadId: string;
  subject: string;
  snippet: string;
  fromAddress: string;
  currentCategory: string | null;
}

interface PageRow {
  labelIds: string[];
  id: string;
  current_category: string | null;
  is_manual: number | null;
  message_id: string | null;
  from_address: string | null;
  subject: string | null;
  list_unsubscribe: string | null;
  snippet: string | null;
}

let pause = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

/** Test seam: records or shortens the waits between attempts of a batch. */
export function setRetryPauseForTests(replacement?: (ms: number) => Promise<void>): void {
  pause = replacement ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
}

const errorCode = (e: unknown): string => {
  const code = (e as { code?: unknown } | null)?.code;
  return typeof code === "string" && code !== "" ? code : "UNKNOWN";
};

function filtersOf(aiOnly: boolean, onlyPrimary: boolean): string {
  let sql = "";
  if (onlyPrimary || aiOnly) sql += " AND (tc.is_manual = 0 OR tc.is_manual IS NULL)";
  if (onlyPrimary) sql += " AND (tc.category IS NULL OR tc.category = 'Primary')";
  return sql;
}

const INBOX_JOIN = `FROM threads t
  JOIN thread_labels tl ON tl.account_id = t.account_id AND tl.thread_id = t.id AND tl.label_id = 'INBOX'
  LEFT JOIN thread_categories tc ON tc.account_id = t.account_id AND tc.thread_id = t.id
  WHERE t.account_id = $1`;

/**
 * The threads of one page with their stored category and their newest message. A thread a user
 * moved by hand since the run began is left out, as at the start; the run's own writes are not
 * filtered on, since the ids were taken when it began.
 */
async function readPage(accountId: string, ids: readonly string[], skipManual: boolean): Promise<PageRow[]> {
  const db = await getDb();
  const marks = ids.map((_, i) => `$${i + 2}`).join(", ");
  // The page's labels in one read, not one read a thread: the pipeline's rules look at them.
  const labels = new Map<string, string[]>();
  for (const l of await db.select<{ thread_id: string; label_id: string }>(
    `SELECT thread_id, label_id FROM thread_labels WHERE account_id = $1 AND thread_id IN (${marks})`,
    [accountId, ...ids],
  )) {
    const list = labels.get(l.thread_id);
    if (list) list.push(l.label_id);
    else labels.set(l.thread_id, [l.label_id]);
  }
  const rows = await db.select<Omit<PageRow, "labelIds">>(
    `SELECT t.id, tc.category AS current_category, tc.is_manual AS is_manual, m.id AS message_id, m.from_address,
            m.subject, m.list_unsubscribe, m.snippet
       FROM threads t
       LEFT JOIN thread_categories tc ON tc.account_id = t.account_id AND tc.thread_id = t.id
       LEFT JOIN messages m ON m.account_id = t.account_id AND m.thread_id = t.id
        AND m.date = (SELECT MAX(m2.date) FROM messages m2 WHERE m2.account_id = t.account_id AND m2.thread_id = t.id)
      WHERE t.account_id = $1 AND t.id IN (${marks})${skipManual ? " AND (tc.is_manual = 0 OR tc.is_manual IS NULL)" : ""}`,
    [accountId, ...ids],
  );
  // Two messages sharing the newest date give two rows; the first stands for the thread.
  const byId = new Map<string, PageRow>();
  for (const row of rows) if (!byId.has(row.id)) byId.set(row.id, { ...row, labelIds: labels.get(row.id) ?? [] });
  return ids.flatMap((id) => {
    const row = byId.get(id);
    return row ? [row] : [];
  });
}

async function logCoverage(accountId: string): Promise<void> {
  try {
    const rows = await (await getDb()).select<{ total: number; embedded: number }>(
      `SELECT (SELECT COUNT(*) FROM messages WHERE account_id = $1) AS total,
              (SELECT COUNT(*) FROM message_embeddings WHERE account_id = $1) AS embedded`,
      [accountId],
    );
    const total = Number(rows[0]?.total ?? 0);
    const embedded = Number(rows[0]?.embedded ?? 0);
    if (total > 0) console.log(`[reclassify] embedding coverage: ${embedded}/${total} messages (${Math.round((embedded / total) * 100)}%)`);
  } catch (e) {
    console.warn("[reclassify] coverage check failed:", e);
  }
}

/** One batch of at most ten threads through the model: three attempts, the third split in halves. */
async function classifyBatch(batch: readonly Candidate[], userEmail: string | null): Promise<Map<string, string>> {
  const results = new Map<string, string>();
  let pending = [...batch];
  for (let attempt = 1; attempt <= LLM_ATTEMPTS && pending.length > 0; attempt++) {
    const wait = LLM_RETRY_WAITS_MS[attempt - 2];
    if (wait !== undefined) await pause(wait);
    const split = attempt === LLM_ATTEMPTS && pending.length > 1;
    const half = Math.ceil(pending.length / 2);
    const sends = split ? [pending.slice(0, half), pending.slice(half)] : [pending];
    for (const items of sends) {
      try {
        const answer = await categorizeThreads(
          items.map((c) => ({ id: c.threadId, subject: c.subject, snippet: c.snippet, fromAddress: c.fromAddress })),
          userEmail,
        );
        for (const [id, category] of answer) results.set(id, category);
      } catch (e) {
        console.warn(`[reclassify] batch attempt ${attempt}/${LLM_ATTEMPTS} threw (${errorCode(e)}, ${items.length} threads):`, e);
      }
    }
    const sent = pending.length;
    pending = batch.filter((c) => !results.has(c.threadId));
    console.log(`[reclassify] batch attempt ${attempt}: sent=${sent} received=${results.size} pending=${pending.length}${split ? " (split)" : ""}`);
  }
  if (pending.length > 0) {
    console.warn(
      `[reclassify] tappade ${pending.length}/${batch.length} trådar efter ${LLM_ATTEMPTS} försök. IDs:`,
      pending.map((c) => c.threadId).join(", "),
    );
  }
  return results;
}

export async function reclassifyInboxThreads(accountId: string, options: ReclassifyOptions = {}): Promise<ReclassifyResult> {
  const aiOnly = options.aiOnly ?? false;
  const onlyPrimary = aiOnly ? false : (options.onlyPrimary ?? true);
  const pageSize = Math.max(1, options.batchSize ?? RECLASSIFY_PAGE_SIZE);
  const { signal } = options;
  const started = Date.now();
  const result: ReclassifyResult = { scanned: 0, changed: 0, movedFromPrimary: 0, llmMoved: 0, elapsedMs: 0, byCategory: {} };
  const count = (category: string, by = 1) => {
    result.byCategory[category] = Math.max(0, (result.byCategory[category] ?? 0) + by);
  };

  let available = false;
  try {
    available = await isAiAvailable();
  } catch {
    available = false;
  }
  const mode = await getClassificationMode();
  const llmEnabled = available && (aiOnly || mode !== "local-only");
  if (aiOnly && !available) throw new Error(AI_ONLY_NEEDS_PROVIDER);

  console.log(
    `[reclassify] start account=${accountId.slice(0, 8)} aiOnly=${aiOnly} onlyPrimary=${onlyPrimary} batchSize=${pageSize} llmEnabled=${llmEnabled} mode=${mode}`,
  );
  let userEmail: string | null = null;
  try {
    userEmail = (await getAccount(accountId))?.email ?? null;
  } catch {
    userEmail = null;
  }
  await logCoverage(accountId);

  const filters = filtersOf(aiOnly, onlyPrimary);
  const db = await getDb();
  let total = 0;
  try {
    const rows = await db.select<{ n: number }>(`SELECT COUNT(*) AS n ${INBOX_JOIN}${filters}`, [accountId]);
    total = Number(rows[0]?.n ?? 0);
  } catch (e) {
    console.warn("[reclassify] upfront count failed (non-fatal):", e);
  }
  options.onProgress?.({ done: 0, total });

  // The ids are taken once: the run's own writes take threads out of the filters, and a page
  // formed by the filters again would skip or repeat threads.
  const ids = (
    await db.select<{ id: string }>(`SELECT t.id ${INBOX_JOIN}${filters} ORDER BY t.last_message_at DESC, t.id DESC`, [accountId])
  ).map((r) => r.id);

  // A page's local verdicts go to the host as one batch, sent before any model answer is written
  // so that a thread's model answer always lands after its local verdict.
  let writes: Array<[string, string]> = [];
  const flushWrites = async () => {
    const pending = writes;
    writes = [];
    await writeComputedCategories(accountId, pending);
  };
  const queue: Candidate[] = [];
  const applyModel = async (batch: Candidate[]) => {
    await flushWrites();
    const answers = await classifyBatch(batch, userEmail);
    const writes: Array<[string, string]> = [];
    for (const c of batch) {
      const answer = answers.get(c.threadId);
      if (!isInboxCategory(answer) || answer === c.currentCategory) continue;
      if (onlyPrimary && answer === "Primary") continue;
      writes.push([c.threadId, answer]);
      count("Primary", -1);
      count(answer);
      result.changed += 1;
      result.llmMoved += 1;
      if (c.currentCategory === null || c.currentCategory === "Primary") result.movedFromPrimary += 1;
    }
    await writeComputedCategories(accountId, writes);
  };
  const enqueue = async (c: Candidate) => {
    queue.push(c);
    if (queue.length >= LLM_BATCH_SIZE) await applyModel(queue.splice(0, LLM_BATCH_SIZE));
  };

  let aborted = false;
  for (let at = 0; at < ids.length && !aborted; at += pageSize) {
    if (signal?.aborted) break;
    const page = await readPage(accountId, ids.slice(at, at + pageSize), onlyPrimary || aiOnly);
    for (const row of page) {
      if (signal?.aborted) {
        aborted = true;
        break;
      }
      if (row.message_id === null) continue;
      const candidate: Candidate = {
        threadId: row.id,
        subject: row.subject ?? "",
        snippet: row.snippet ?? "",
        fromAddress: row.from_address ?? "",
        currentCategory: row.current_category,
      };
      if (aiOnly) {
        result.scanned += 1;
        count("Primary");
        await enqueue(candidate);
      } else {
        const verdict = await categorizeThread({
          accountId,
          messageId: row.message_id,
          labelIds: row.labelIds,
          fromAddress: row.from_address,
          listUnsubscribe: row.list_unsubscribe,
          subject: row.subject,
          userEmail,
        });
        result.scanned += 1;
        count(verdict.category);
        const stored = row.current_category;
        if (verdict.category !== stored && !(onlyPrimary && verdict.category === "Primary")) {
          writes.push([row.id, verdict.category]);
          result.changed += 1;
          if (stored === null || stored === "Primary") result.movedFromPrimary += 1;
        }
        if (llmEnabled && verdict.category === "Primary" && verdict.source !== "sender-override" && verdict.source !== "correspondence-history") {
          await enqueue(candidate);
        }
      }
      options.onProgress?.({ done: result.scanned, total });
    }
    await flushWrites();
  }
  if (llmEnabled && !signal?.aborted) {
    while (queue.length > 0) await applyModel(queue.splice(0, LLM_BATCH_SIZE));
  }

  result.elapsedMs = Math.round(Date.now() - started);
  console.log(
    `[reclassify] done scanned=${result.scanned} changed=${result.changed} movedFromPrimary=${result.movedFromPrimary} llmMoved=${result.llmMoved} elapsed=${result.elapsedMs}ms by=${JSON.stringify(result.byCategory)}`,
  );
  return result;
}
export const reclassifyInbox = reclassifyInboxThreads;

export type ReclassifyDone = ReclassifyResult;

export type ReclassifyJobState = AccountJobState<ReclassifyDone>;

const job = createAccountJob<ReclassifyDone>(
  "reclassifyJob",
  (id) => `Reclassify already running for another account (${id}).`,
  () => window.dispatchEvent(new Event(SYNC_DONE_EVENT)),
);

export const subscribeReclassifyJob = (listener: JobListener<ReclassifyJobState>): (() => void) => job.subscribe(listener);
export const getReclassifyJobState = (): ReclassifyJobState => job.get();
export const resetReclassifyJob = (): void => job.reset();

/** Starts a run in the background; answers when it ended (the panels do not wait). */
export function startReclassifyJob(accountId: string, { aiOnly = false }: { aiOnly?: boolean } = {}): Promise<void> {
  return job.start(accountId, async ({ report, signal }) => {
    const r = await reclassifyInboxThreads(accountId, {
      aiOnly,
      onlyPrimary: !aiOnly,
      signal,
      onProgress: ({ done, total }) => report(done, total),
    });
    return {
      scanned: r.scanned,
      changed: r.changed,
      movedFromPrimary: r.movedFromPrimary,
      llmMoved: r.llmMoved ?? 0,
      elapsedMs: r.elapsedMs,
      byCategory: r.byCategory ?? {},
    };
  });
}

/** The result line of a finished run: the categories in tab order, each with a count above 0. */
export function categoryParts(byCategory: Readonly<Record<string, number>>): string {
  return ALL_CATEGORIES.filter((c: InboxCategory) => (byCategory[c] ?? 0) > 0)
    .map((c) => `${c}: ${byCategory[c]}`)
    .join(", ");
}
