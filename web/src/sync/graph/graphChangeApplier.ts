/**
 * One Microsoft 365 change pushed by the cloud service, applied at once instead of waiting for the
 * next delta sync. A change the frame describes fully (read state, flag) is written directly; any
 * other is read from Graph and stored as the delta sync would store it.
 */
import { getAccount } from "../../core/accounts/accounts";
import { getDb, withTransaction } from "../../core/db/database";
import { graphFetchMessageBody } from "./graphMessageFetch";
import { applyGraphDeletes } from "./graphRepair";
import { recountThread, storeThreadOfMessage } from "./graphSync";

export interface GraphChangeFrame {
  accountId: string;
  changeType: "created" | "updated" | "deleted";
  resource: { id: string; isRead?: boolean; flag?: { flagStatus?: string } | null; lastModifiedDateTime?: string };
  observedAt?: string;
}

export interface GraphChangeResult {
  applied: boolean;
  reason: string;
}

const fire = (name: string) => {
  if (typeof window !== "undefined") window.dispatchEvent(new Event(name));
};

async function categoriseNewInboxThread(accountId: string, threadId: string, messageId: string, labelIds: string[], fromAddress: string, subject: string): Promise<boolean> {
  const { categorizeThread, setThreadCategory } = await import("../../services/ai/categorization");
  const account = await getAccount(accountId);
  const verdict = await categorizeThread({ accountId, messageId, labelIds, fromAddress, listUnsubscribe: null, subject, userEmail: account?.email ?? null });
  if (!verdict) return false;
  await setThreadCategory(accountId, threadId, verdict.category, false);
  return true;
}

async function fetchAndStore(frame: GraphChangeFrame): Promise<GraphChangeResult> {
  const { accountId } = frame;
  let parsed;
  try {
    parsed = await graphFetchMessageBody(accountId, frame.resource.id);
  } catch (e) {
    // A push about a message that is gone again (or not reachable now) changes nothing here; the
    // next delta sync settles it.
    console.warn(`[graphPush] fetch of ${frame.resource.id.slice(-20)} failed:`, e);
    return { applied: false, reason: "fetch failed" };
  }
  const { isNew, labels } = await storeThreadOfMessage(accountId, parsed);
  let categorised = false;
  if (isNew && labels.includes("INBOX")) {
    try {
      categorised = await categoriseNewInboxThread(accountId, parsed.threadId, parsed.id, labels, parsed.fromAddress ?? "", parsed.subject ?? "");
    } catch (e) {
      console.warn("[graphPush] categorisation failed:", e);
    }
  }
  fire("dariv-sync-done");
  if (categorised) fire("dariv-categories-changed");
  return { applied: true, reason: isNew ? "fetched, new thread" : "fetched" };
}

/** Applies one pushed change; answers whether it changed anything and why (or why not). */
export async function applyGraphChange(frame: GraphChangeFrame): Promise<GraphChangeResult> {
  const { accountId, changeType, resource } = frame;
  if (!resource?.id) return { applied: false, reason: "no message id" };
  if (changeType === "deleted") {
    await applyGraphDeletes(accountId, [resource.id]);
    fire("dariv-sync-done");
    return { applied: true, reason: "deleted" };
  }
  const db = await getDb();
  const stored = (await db.select<{ thread_id: string }>("SELECT thread_id FROM messages WHERE account_id = $1 AND id = $2", [accountId, resource.id]))[0];
  const minimal = resource.isRead === undefined && resource.flag == null && resource.lastModifiedDateTime === undefined;
  if (!stored || changeType === "created" || minimal) {
    if (stored && changeType === "created") return { applied: false, reason: "already stored" };
    return fetchAndStore(frame);
  }
  const starred = resource.flag?.flagStatus === undefined ? null : resource.flag.flagStatus === "flagged" ? 1 : 0;
  const read = resource.isRead === undefined ? null : resource.isRead ? 1 : 0;
  if (read === null && starred === null) return { applied: false, reason: "nothing to change" };
  await withTransaction(async (tx) => {
    await tx.execute(
      "UPDATE messages SET is_read = COALESCE($1, is_read), is_starred = COALESCE($2, is_starred) WHERE account_id = $3 AND id = $4",
      [read, starred, accountId, resource.id],
    );
    await recountThread(tx, accountId, stored.thread_id);
    await tx.execute(
      `UPDATE threads SET is_starred = CASE WHEN EXISTS (SELECT 1 FROM messages WHERE account_id = $1 AND thread_id = $2 AND is_starred = 1) THEN 1 ELSE 0 END
       WHERE account_id = $1 AND id = $2`,
      [accountId, stored.thread_id],
    );
  });
  fire("dariv-sync-done");
  return { applied: true, reason: "flags updated" };
}
