/**
 * For the tests of the email actions and the queue: a scripted provider that records its calls,
 * and a small mail fixture written and read through the database layer, so that the same case
 * runs on the stand-in and on `dariv-hostd`.
 */
import { getDb } from "../core/db/database";
import type { EmailProvider } from "../services/emailProviders";
import type { DbPendingOperation } from "../core/queue/pendingOperations";

export interface ProviderCall {
  method: string;
  args: unknown[];
}

type Method = keyof EmailProvider;
type Script = Partial<Record<Method, (...args: never[]) => Promise<unknown>>>;

export type ScriptedProvider = EmailProvider & { calls: ProviderCall[] };

const DEFAULT_ANSWERS: Partial<Record<Method, unknown>> = {
  sendMessage: { id: "sent-1" },
  createDraft: { draftId: "draft-1" },
  updateDraft: { draftId: "draft-1" },
};

/** Every method answers from the script, else with a plain success; each call is recorded first. */
export function scriptedProvider(script: Script = {}): ScriptedProvider {
  const calls: ProviderCall[] = [];
  return new Proxy({ calls } as ScriptedProvider, {
    get(target, property) {
      if (property === "calls") return target.calls;
      if (typeof property !== "string" || property === "then") return undefined;
      const method = property as Method;
      return (...args: unknown[]) => {
        calls.push({ method, args });
        const scripted = script[method] as ((...a: unknown[]) => Promise<unknown>) | undefined;
        return scripted ? scripted(...args) : Promise.resolve(DEFAULT_ANSWERS[method]);
      };
    },
  });
}

const PROVIDER_METHODS = [
  "listFolders", "createFolder", "deleteFolder", "renameFolder", "initialSync", "deltaSync", "fetchMessage",
  "fetchAttachment", "fetchRawMessage", "archive", "trash", "permanentDelete", "markRead", "star", "spam",
  "moveToFolder", "addLabel", "removeLabel", "sendMessage", "createDraft", "updateDraft", "deleteDraft",
  "testConnection", "getProfile",
] as const satisfies ReadonlyArray<Method>;

/**
 * A provider of the given account whose every operation rejects with `reason`; a test spreads it
 * under the few operations it scripts.
 */
export function providerRejectingAll(reason: string, accountId = "test"): EmailProvider {
  const reject = () => Promise.reject(new Error(reason));
  return {
    accountId,
    type: "imap",
    ...(Object.fromEntries(PROVIDER_METHODS.map((m) => [m, reject])) as unknown as Omit<EmailProvider, "accountId" | "type">),
  };
}

/** A promise with its settling functions outside it, for a call held open by a test. */
export function held<T = unknown>(): { promise: Promise<T>; resolve(value: T): void; reject(error: unknown): void } {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export interface ThreadFixture {
  accountId?: string;
  threadId: string;
  labels?: string[];
  category?: string;
  isRead?: boolean;
  /** Message ids with their last_modified_at (ms). */
  messages?: Array<[id: string, lastModifiedAt: number | null]>;
}

export async function seedThread(f: ThreadFixture): Promise<void> {
  const accountId = f.accountId ?? "a1";
  const db = await getDb();
  await db.execute(
    "INSERT INTO threads (id, account_id, subject, last_message_at, message_count, is_read) VALUES ($1, $2, 'Subject', 1000, $3, $4)",
    [f.threadId, accountId, f.messages?.length ?? 1, f.isRead ? 1 : 0],
  );
  for (const label of f.labels ?? []) {
    await db.execute("INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES ($1, $2, $3)", [accountId, f.threadId, label]);
  }
  if (f.category !== undefined) {
    await db.execute("INSERT INTO thread_categories (account_id, thread_id, category) VALUES ($1, $2, $3)", [accountId, f.threadId, f.category]);
  }
  for (const [id, lastModifiedAt] of f.messages ?? []) {
    await db.execute(
      "INSERT INTO messages (id, account_id, thread_id, date, is_read, last_modified_at) VALUES ($1, $2, $3, 1000, $4, $5)",
      [id, accountId, f.threadId, f.isRead ? 1 : 0, lastModifiedAt],
    );
  }
}

export async function labelsOf(threadId: string, accountId = "a1"): Promise<string[]> {
  const rows = await (await getDb()).select<{ label_id: string }>(
    "SELECT label_id FROM thread_labels WHERE account_id = $1 AND thread_id = $2 ORDER BY label_id",
    [accountId, threadId],
  );
  return rows.map((r) => r.label_id);
}

export async function queueRows(): Promise<DbPendingOperation[]> {
  return (await getDb()).select<DbPendingOperation>("SELECT * FROM pending_operations ORDER BY rowid");
}
