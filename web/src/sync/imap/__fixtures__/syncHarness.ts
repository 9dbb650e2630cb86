/**
 * Helpers of the sync tests: the account row for a peer, a transport that wraps the host to
 * reject chosen calls, the recorded clock, and reads of what the sync stored.
 */
import { afterAll, beforeAll } from "vitest";
import { batchExecute } from "../../../core/db/batchExecute";
import { getDb } from "../../../core/db/database";
import { setBridgeForTests, type DarivBridge } from "../../../host";
import { peerAccountStatement, startDovecotPeer, type DovecotPeer } from "../../../testing/dovecotPeer";
import { setSyncClockForTests } from "../imapSyncShared";
import { SYNC_NOW, syncLayout } from "./syncMailbox";

export const ACCOUNT = "acc-sync";

export async function insertAccount(peer: { host: string; user: string; password: string }, port: number): Promise<void> {
  await batchExecute([peerAccountStatement(ACCOUNT, "dariv@example.org", peer, port)]);
}

export const accountFor = (peer: DovecotPeer) => insertAccount(peer, peer.plain);

/** Pauses asked for, in ms; none is waited out. */
export function recordedClock(now = SYNC_NOW): { pauses: number[] } {
  const rec = { pauses: [] as number[] };
  setSyncClockForTests({
    now: () => now,
    sleep: async (ms) => {
      rec.pauses.push(ms);
    },
  });
  return rec;
}

type Rule = (name: string, args: Record<string, unknown>) => string | null | undefined | Promise<void>;

/**
 * The host behind a hook per call: a rule answering a text rejects the call with it (as the host
 * would), a promise is awaited before the call goes on. Installed as the window's bridge.
 */
export function wrapHost(inner: DarivBridge & { calls: Array<{ name: string; args: unknown }> }, rule: Rule) {
  const wrapper = {
    calls: inner.calls,
    async invoke(name: string, argsJson: string): Promise<unknown> {
      const verdict = rule(name, JSON.parse(argsJson) as Record<string, unknown>);
      if (typeof verdict === "string") {
        inner.calls.push({ name, args: JSON.parse(argsJson) });
        throw verdict;
      }
      if (verdict instanceof Promise) await verdict;
      return inner.invoke(name, argsJson);
    },
    onEvent: (handler: (event: string, payload: unknown) => void) => inner.onEvent(handler),
  };
  setBridgeForTests(wrapper);
  return wrapper;
}

export async function rows<T = Record<string, unknown>>(sql: string, params: unknown[] = []): Promise<T[]> {
  return (await getDb()).select<T>(sql, params);
}

export interface StoredMessageRow {
  id: string;
  thread_id: string;
  subject: string | null;
  date: number;
  is_read: number;
  imap_uid: number;
  imap_folder: string;
  message_id_header: string | null;
}

export const storedMessages = () =>
  rows<StoredMessageRow>(
    "SELECT id, thread_id, subject, date, is_read, imap_uid, imap_folder, message_id_header FROM messages WHERE account_id = $1 ORDER BY id",
    [ACCOUNT],
  );

export interface ThreadRow {
  id: string;
  subject: string | null;
  snippet: string | null;
  last_message_at: number;
  message_count: number;
  is_read: number;
  is_starred: number;
  has_attachments: number;
}

export const storedThreads = () =>
  rows<ThreadRow>(
    "SELECT id, subject, snippet, last_message_at, message_count, is_read, is_starred, has_attachments FROM threads WHERE account_id = $1",
    [ACCOUNT],
  );

export async function threadLabels(threadId: string): Promise<string[]> {
  const r = await rows<{ label_id: string }>("SELECT label_id FROM thread_labels WHERE account_id = $1 AND thread_id = $2", [
    ACCOUNT,
    threadId,
  ]);
  return r.map((x) => x.label_id).sort();
}

export async function folderStates(): Promise<Map<string, { uidvalidity: number | null; last_uid: number }>> {
  const r = await rows<{ folder_path: string; uidvalidity: number | null; last_uid: number }>(
    "SELECT folder_path, uidvalidity, last_uid FROM folder_sync_state WHERE account_id = $1",
    [ACCOUNT],
  );
  return new Map(r.map((x) => [x.folder_path, { uidvalidity: x.uidvalidity, last_uid: x.last_uid }]));
}

export async function marker(): Promise<string | null> {
  const r = await rows<{ history_id: string | null }>("SELECT history_id FROM accounts WHERE id = $1", [ACCOUNT]);
  return r[0]?.history_id ?? null;
}

/**
 * One Dovecot peer laid out as the sync tests' mailbox, started once for the test file (nothing
 * when the file's cases are skipped); the getter answers it inside a test.
 */
export function useSyncMailboxPeer(unavailable: unknown): () => DovecotPeer {
  let peer: DovecotPeer | undefined;
  beforeAll(async () => {
    if (unavailable) return;
    peer = await startDovecotPeer(["--messages", "0", "--special-use"], syncLayout());
  }, 120_000);
  afterAll(async () => {
    await peer?.stop();
  });
  return () => {
    if (!peer) throw new Error("no Dovecot peer outside the file's tests");
    return peer;
  };
}
