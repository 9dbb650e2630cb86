/**
 * Single messages and single conversations of a Microsoft 365 account, read on demand: a body the
 * folder passes left out, the current id of a message the server moved (Exchange gives a moved
 * message a new id, so a stored id can stop resolving while the message lives on), and the parts of
 * a conversation the local thread lacks.
 */
import { getRecentlyArchivedThreadIds } from "../../core/data/recentArchives";
import { normalizeMessageIdHeader } from "../../core/data/addresses";
import { upsertMessage, type StoredMessage } from "../../core/data/messages";
import { numberedPlaceholders } from "../../core/data/statements";
import { getDb, withTransaction } from "../../core/db/database";
import { debugLog } from "../../core/debugLog";
import { getGraphClient, type GraphClient, type GraphMessage } from "../../services/graph/graphClient";
import { storedMessageOf, type ParsedMessage } from "../parsedMessage";
import { graphMessageToParsedMessage } from "./graphMessageParser";
import { applyGraphDeletes } from "./graphRepair";
import { buildFolderLabelMap, insertThreadLabels, listVisibleFolders, recountThread, storeGraphAttachments, type FolderLabelMap } from "./graphSync";
import { extractStylesFromMime } from "./mimeStyles";

const FOLDER_MAP_LIFETIME_MS = 900_000;
const FALLBACK_LABEL = "INBOX";

const folderMaps = new Map<string, { map: FolderLabelMap; builtAt: number }>();

/** Test seam: forget the cached folder maps. */
export function resetGraphFolderMapCacheForTests(): void {
  folderMaps.clear();
}

async function freshFolderMap(client: GraphClient): Promise<FolderLabelMap> {
  return buildFolderLabelMap(await listVisibleFolders(client));
}

async function getCachedGraphFolderMap(accountId: string, client: GraphClient): Promise<FolderLabelMap> {
  const cached = folderMaps.get(accountId);
  if (cached && Date.now() - cached.builtAt < FOLDER_MAP_LIFETIME_MS) return cached.map;
  const map = await freshFolderMap(client);
  folderMaps.set(accountId, { map, builtAt: Date.now() });
  return map;
}

const labelOf = (map: FolderLabelMap, m: GraphMessage) => (m.parentFolderId ? map.get(m.parentFolderId) : undefined) ?? FALLBACK_LABEL;

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** Whether Graph answered "not found": the status as a word and one of its not-found codes. */
export function isGraphNotFound(error: unknown): boolean {
  const text = errorText(error);
  return /\b404\b/.test(text) && /ErrorItemNotFound|ResourceNotFound|notFound/i.test(text);
}

const timeOf = (text: string | null | undefined): number | null => {
  const ms = text ? Date.parse(text) : NaN;
  return Number.isFinite(ms) ? ms : null;
};

function storedForm(parsed: ParsedMessage, accountId: string, threadId: string, m: GraphMessage, emptyBodies: boolean): StoredMessage {
  return {
    ...storedMessageOf(parsed, accountId, threadId),
    // A fetched message without one of its bodies stores "", so nothing counts it as unfetched.
    bodyHtml: parsed.bodyHtml ?? (emptyBodies ? "" : null),
    bodyText: parsed.bodyText ?? (emptyBodies ? "" : null),
    messageIdHeader: parsed._messageIdHeader ?? m.internetMessageId ?? null,
    referencesHeader: parsed._referencesHeader ?? null,
    inReplyToHeader: parsed._inReplyToHeader ?? null,
    lastModifiedAt: timeOf(m.lastModifiedDateTime) ?? parsed.date,
  };
}

/** Stores one Graph message with its attachments in the given thread. */
export async function storeGraphMessage(
  accountId: string,
  threadId: string,
  m: GraphMessage,
  parsed: ParsedMessage,
  emptyBodies = false,
): Promise<void> {
  await upsertMessage(storedForm(parsed, accountId, threadId, m, emptyBodies));
  await storeGraphAttachments(undefined, accountId, m, parsed);
}

/**
 * Reads one message with its body and headers, stores it and answers it. A stored id that no
 * longer resolves is recovered once; the style sheets Graph's HTML body leaves out are put back
 * in front of it from the MIME source.
 */
export async function graphFetchMessageBody(accountId: string, messageId: string): Promise<ParsedMessage> {
  console.log(`[graphFetchMessageBody] Fetching ${messageId.slice(0, 40)}...`);
  const client = await getGraphClient(accountId);
  let fetchedId = messageId;
  let message: GraphMessage;
  try {
    message = await client.getMessageWithHeaders(messageId);
  } catch (e) {
    if (!isGraphNotFound(e)) throw e;
    console.log(`[graphFetchMessageBody] 404 on ${messageId.slice(-20)} — attempting stale-id recovery`);
    const current = await recoverStaleMessageId(accountId, messageId);
    if (!current || current === messageId) throw e;
    console.log(`[graphFetchMessageBody] recovered → ${current.slice(-20)}`);
    fetchedId = current;
    message = await client.getMessageWithHeaders(current);
  }
  const body = message.body?.content;
  console.log(`[graphFetchMessageBody] Got response — body: ${body != null ? `${message.body?.contentType ?? "?"} ${body.length}` : "NULL"}`);
  const label = labelOf(await getCachedGraphFolderMap(accountId, client), message);
  const parsed = graphMessageToParsedMessage(message, [label]);
  console.log(`[graphFetchMessageBody] Parsed — bodyHtml: ${parsed.bodyHtml?.length ?? "null"}, bodyText: ${parsed.bodyText?.length ?? "null"}`);
  if (parsed.bodyHtml && (message.attachments ?? []).length === 0 && message.hasAttachments !== true) {
    try {
      const styles = extractStylesFromMime(await client.getMessageMime(fetchedId));
      if (styles) {
        parsed.bodyHtml = styles + parsed.bodyHtml;
        console.log(`[graphFetchMessageBody] Injected ${styles.length} chars of MIME styles`);
      }
    } catch (e) {
      console.warn("[graphFetchMessageBody] MIME style extraction failed:", e);
    }
  }
  await storeGraphMessage(accountId, parsed.threadId, message, parsed, true);
  return parsed;
}

/**
 * The current id of a stored message whose id stopped resolving, found by its Message-ID within
 * its conversation, with the local row moved to it; none when it cannot be found (and when the
 * conversation no longer holds it, the local copy is deleted).
 */
export async function recoverStaleMessageId(accountId: string, staleId: string): Promise<string | null> {
  const db = await getDb();
  const row = (
    await db.select<{ thread_id: string; message_id_header: string | null }>(
      "SELECT thread_id, message_id_header FROM messages WHERE account_id = $1 AND id = $2",
      [accountId, staleId],
    )
  )[0];
  const header = row?.message_id_header ?? "";
  if (!row || header === "") {
    console.warn(`[graphSync] recoverStaleMessageId: ${staleId.slice(0, 40)} not found locally or has no Message-ID header`);
    return null;
  }
  const client = await getGraphClient(accountId);
  let conversation: GraphMessage[];
  try {
    conversation = await client.listConversationMessages(row.thread_id);
  } catch (e) {
    console.warn(`[graphSync] recoverStaleMessageId: listConversationMessages failed for ${row.thread_id.slice(0, 40)}:`, e);
    return null;
  }
  const match = conversation.find((m) => m.internetMessageId === header);
  if (!match) {
    console.warn(`[graphSync] recoverStaleMessageId: no convo match for header ${JSON.stringify(header.slice(0, 60))} — message gone`);
    await applyGraphDeletes(accountId, [staleId]);
    return null;
  }
  if (match.id === staleId) return staleId;
  console.log(`[graphSync] recoverStaleMessageId: ${staleId.slice(-20)} → ${match.id.slice(-20)} (Message-ID matched)`);
  let current: GraphMessage;
  try {
    current = await client.getMessageWithHeaders(match.id);
  } catch (e) {
    console.warn(`[graphSync] recoverStaleMessageId: getMessageWithHeaders failed for new id ${match.id.slice(-20)}:`, e);
    return null;
  }
  const parsed = graphMessageToParsedMessage(current, [labelOf(await freshFolderMap(client), current)], row.thread_id);
  await withTransaction(async (tx) => {
    await tx.execute("DELETE FROM attachments WHERE account_id = $1 AND message_id = $2", [accountId, staleId]);
    await tx.execute("DELETE FROM messages WHERE account_id = $1 AND id = $2", [accountId, staleId]);
  });
  await storeGraphMessage(accountId, row.thread_id, current, parsed);
  await db.execute(
    "UPDATE threads SET message_count = (SELECT COUNT(*) FROM messages WHERE account_id = $1 AND thread_id = $2) WHERE account_id = $1 AND id = $2",
    [accountId, row.thread_id],
  );
  return current.id;
}

async function moveIntoThread(accountId: string, threadId: string, ids: readonly string[]): Promise<void> {
  if (ids.length === 0) return;
  await (await getDb()).execute(`UPDATE messages SET thread_id = $1 WHERE account_id = $2 AND id IN (${numberedPlaceholders(3, ids.length)})`, [
    threadId,
    accountId,
    ...ids,
  ]);
}

/**
 * Completes a local thread with its Graph conversation: replies filed in threads of their own and
 * copies stored under other threads are pulled in, then the conversation's messages the thread
 * lacks are stored. Answers inserted plus pulled-in copies (merged replies are not counted).
 */
export async function graphBackfillConversation(accountId: string, conversationId: string): Promise<number> {
  const client = await getGraphClient(accountId);
  const shortId = conversationId.slice(0, 40);
  let remote: GraphMessage[];
  try {
    remote = await client.listConversationMessages(conversationId);
  } catch (e) {
    debugLog.push("error", "Graph listConversationMessages failed", { conversationId: shortId, error: errorText(e) });
    throw e;
  }
  debugLog.push("action", "Graph conversation search", {
    conversationId: shortId,
    graphReturned: remote.length,
    folders: [...new Set(remote.map((m) => m.parentFolderId?.slice(0, 12) ?? "?"))],
    from: remote.map((m) => m.from?.emailAddress?.address ?? "?"),
  });
  const db = await getDb();
  const local = await db.select<{ id: string; message_id_header: string | null }>(
    "SELECT id, message_id_header FROM messages WHERE account_id = $1 AND thread_id = $2",
    [accountId, conversationId],
  );
  const localIds = new Set(local.map((r) => r.id));
  const headers = [...new Set(local.map((r) => r.message_id_header ?? "").filter((h) => h !== ""))];

  if (headers.length > 0) {
    let replies: Array<{ id: string }> = [];
    try {
      replies = await db.select<{ id: string }>(
        `SELECT id FROM messages WHERE account_id = $1 AND thread_id != $2 AND in_reply_to_header IN (${numberedPlaceholders(3, headers.length)})`,
        [accountId, conversationId, ...headers],
      );
    } catch {
      replies = [];
    }
    if (replies.length > 0) {
      await moveIntoThread(accountId, conversationId, replies.map((r) => r.id));
      debugLog.push("action", "Merged referencing messages into thread", { count: replies.length, conversationId });
      for (const r of replies) localIds.add(r.id);
    }
  }

  const strays: string[] = [];
  for (const m of remote) {
    if (localIds.has(m.id)) continue;
    const found = await db.select<{ thread_id: string }>("SELECT thread_id FROM messages WHERE account_id = $1 AND id = $2", [accountId, m.id]);
    if (found[0] && found[0].thread_id !== conversationId) strays.push(m.id);
  }
  if (strays.length > 0) {
    await moveIntoThread(accountId, conversationId, strays);
    debugLog.push("action", "Re-threaded sent copies", { count: strays.length, conversationId });
    for (const id of strays) localIds.add(id);
  }

  const known = new Set(local.map((r) => normalizeMessageIdHeader(r.message_id_header)).filter((h): h is string => h !== null));
  const candidates: GraphMessage[] = [];
  for (const m of remote) {
    if (localIds.has(m.id)) continue;
    const header = normalizeMessageIdHeader(m.internetMessageId);
    if (header !== null) {
      if (known.has(header)) continue;
      known.add(header);
    }
    candidates.push(m);
  }
  if (candidates.length > 0) {
    const map = await freshFolderMap(client);
    const labels = new Set<string>();
    for (const m of candidates) {
      const label = labelOf(map, m);
      labels.add(label);
      await storeGraphMessage(accountId, conversationId, m, graphMessageToParsedMessage(m, [label], conversationId));
    }
    await insertThreadLabels(db, accountId, conversationId, labels, new Set(getRecentlyArchivedThreadIds(accountId)));
  }
  await recountThread(db, accountId, conversationId);
  return candidates.length + strays.length;
}
