import { useEffect, useRef } from "react";
import { startedInBackground } from "../../core/backgroundWork";
import { getDb } from "../../core/db/database";
import { debugLog } from "../../core/debugLog";

/** A new unread inbox conversation, as the watcher reports it. */
export interface NewMailEvent {
  threadId: string;
  /** The latest message's sender name, else its address, else "Okänd". */
  fromName: string;
  fromAddress: string | null;
  /** The sender's name, else its address; empty when the message names neither. */
  sender: string;
  /** The conversation's subject, else "(inget ämne)". */
  subject: string;
  /** The conversation's last activity, epoch milliseconds. */
  at: number;
}

export interface UnreadInboxRow {
  id: string;
  subject: string | null;
  last_message_at: number | null;
  from_name: string | null;
  from_address: string | null;
}

/** Folds the burst of "dariv-sync-done" events of one synchronisation into one look. */
export const NEW_MAIL_TICK_MS = 300;

const SEED_SQL = `SELECT t.id, NULL AS subject, t.last_message_at, NULL AS from_name, NULL AS from_address
FROM thread_labels tl
INNER JOIN threads t ON t.account_id = tl.account_id AND t.id = tl.thread_id AND t.is_read = 0
WHERE tl.account_id = $1 AND tl.label_id = 'INBOX'
ORDER BY t.last_message_at DESC`;

// The sender comes from the conversation's latest message; two messages sharing that date give
// the conversation twice, which the caller's seen set absorbs.
const TICK_SQL = `SELECT t.id, t.subject, t.last_message_at, m.from_name, m.from_address
FROM threads t
INNER JOIN thread_labels tl ON tl.account_id = t.account_id AND tl.thread_id = t.id
LEFT JOIN messages m ON m.account_id = t.account_id AND m.thread_id = t.id
  AND m.date = (SELECT MAX(m2.date) FROM messages m2 WHERE m2.account_id = t.account_id AND m2.thread_id = t.id)
WHERE t.account_id = $1 AND tl.label_id = 'INBOX' AND t.is_read = 0 AND t.last_message_at > $2
ORDER BY t.last_message_at DESC`;

/**
 * The account's unread inbox conversations, newest first. Without a watermark (the seed) only ids
 * and dates, and no sender look-up; with one, those newer than it with the latest sender.
 */
export async function fetchUnreadInboxThreads(accountId: string, after?: number): Promise<UnreadInboxRow[]> {
  const db = await getDb();
  return after === undefined
    ? db.select<UnreadInboxRow>(SEED_SQL, [accountId])
    : db.select<UnreadInboxRow>(TICK_SQL, [accountId, after]);
}

const trimmed = (text: string | null | undefined): string => (typeof text === "string" ? text.trim() : "");

/** The event a row announces. */
export function newMailEventOf(row: UnreadInboxRow, now: number = Date.now()): NewMailEvent {
  const address = trimmed(row.from_address);
  const sender = trimmed(row.from_name) || address;
  return {
    threadId: row.id,
    fromName: sender || "Okänd",
    sender,
    fromAddress: row.from_address ?? null,
    subject: trimmed(row.subject) || "(inget ämne)",
    at: row.last_message_at ?? now,
  };
}

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/**
 * Watches the active account's inbox and reports each unread conversation that arrives after the
 * watch began, once per activation of the account. What is already there when the account
 * becomes active is taken in silently.
 */
export function useNewMailNotifier(accountId: string | null, onNewMail: (event: NewMailEvent) => void): void {
  const callback = useRef(onNewMail);
  callback.current = onNewMail;

  useEffect(() => {
    if (!accountId) return;
    const seen = new Set<string>();
    let seeded = false;
    let watermark = 0;
    let cancelled = false;
    let listening = false;
    let timer: ReturnType<typeof setTimeout> | undefined;

    const seed = async (): Promise<void> => {
      try {
        const rows = await fetchUnreadInboxThreads(accountId);
        if (cancelled) return;
        for (const row of rows) {
          seen.add(row.id);
          watermark = Math.max(watermark, row.last_message_at ?? 0);
        }
        seeded = true;
        debugLog.push("notifier", "Seeded silently", { accountId, unreadCount: rows.length });
      } catch (e) {
        if (!cancelled) debugLog.push("error", "Notifier seed failed", messageOf(e));
      }
    };

    const tick = async (): Promise<void> => {
      try {
        const rows = await fetchUnreadInboxThreads(accountId, watermark);
        if (cancelled) return;
        for (const row of rows) {
          if (!seen.has(row.id)) {
            seen.add(row.id);
            // Rows come newest first and raise the watermark as they go: a receiver that throws
            // must not stop the rest, or the older ones would fall below it and never be told.
            try {
              callback.current(newMailEventOf(row));
            } catch (e) {
              console.error("[notifier] new-mail receiver failed:", e);
            }
          }
          watermark = Math.max(watermark, row.last_message_at ?? 0);
        }
      } catch (e) {
        if (!cancelled) debugLog.push("error", "Notifier tick failed", messageOf(e));
      }
    };

    const onSyncDone = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        if (cancelled) return;
        // A seed that failed is tried again rather than leaving the account unwatched; it stays
        // silent, so what arrived meanwhile counts as already there.
        startedInBackground(seeded ? tick() : seed());
      }, NEW_MAIL_TICK_MS);
    };

    startedInBackground(
      seed().then(() => {
        if (cancelled) return;
        window.addEventListener("dariv-sync-done", onSyncDone);
        listening = true;
      }),
    );

    return () => {
      cancelled = true;
      clearTimeout(timer);
      if (listening) window.removeEventListener("dariv-sync-done", onSyncDone);
    };
  }, [accountId]);
}

export const useNewMailDetector = useNewMailNotifier;
