import { useEffect, useMemo, useState } from "react";
import { startedInBackground } from "../../core/backgroundWork";
import { getDb } from "../../core/db/database";

/** Local-storage key of the map account id → epoch ms of the user's last visit to that account. */
export const LAST_SEEN_KEY = "dariv-account-last-seen";
export const NEW_COUNTS_REFRESH_MS = 120_000;

const NONE: ReadonlyMap<string, number> = new Map();

type LastSeen = Record<string, number>;

/** The stored last visits; anything unreadable is an empty map. */
export function readLastSeen(): LastSeen {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(LAST_SEEN_KEY) ?? "{}");
    return parsed !== null && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as LastSeen) : {};
  } catch {
    return {};
  }
}

function writeLastSeen(map: LastSeen): void {
  try {
    localStorage.setItem(LAST_SEEN_KEY, JSON.stringify(map));
  } catch {
    // A full or refused storage only costs the next start its counts.
  }
}

// The index and the join order are pinned so the count starts from the account's inbox labels
// whatever the planner's statistics say.
const COUNT_SQL = `SELECT COUNT(DISTINCT t.id) AS count
FROM thread_labels tl INDEXED BY idx_thread_labels_label
CROSS JOIN threads t ON t.account_id = tl.account_id AND t.id = tl.thread_id
WHERE tl.label_id = 'INBOX' AND tl.account_id = $1
  AND t.is_read = 0 AND t.is_snoozed = 0
  AND t.last_message_at IS NOT NULL AND t.last_message_at > $2
  AND t.message_count > 0`;

/** Unread inbox conversations of the account that arrived after `since` (epoch ms). */
export async function countNewInboxSince(accountId: string, since: number): Promise<number> {
  const db = await getDb();
  const rows = await db.select<{ count: number }>(COUNT_SQL, [accountId, since]);
  return Number(rows[0]?.count ?? 0);
}

/**
 * For every account but the active one, the unread inbox conversations that arrived since the user
 * last had it open. Empty without an active account or with fewer than two accounts.
 */
export function useAccountNewCounts(
  accounts: readonly { id: string }[],
  activeId: string | null,
): ReadonlyMap<string, number> {
  const [counts, setCounts] = useState<ReadonlyMap<string, number>>(NONE);
  // The list object may be rebuilt on every render; only its ids matter here.
  const idsKey = accounts.map((a) => a.id).join("\n");
  const watched = activeId !== null && accounts.length >= 2;

  useEffect(() => {
    if (!watched || activeId === null) {
      setCounts(NONE);
      return;
    }
    const ids = idsKey.split("\n");
    let live = true;
    let latest = 0;

    const refresh = async (): Promise<void> => {
      // An older refresh that finishes late must not overwrite a newer one's counts.
      const generation = ++latest;
      const now = Date.now();
      const lastSeen = readLastSeen();
      lastSeen[activeId] = now;
      writeLastSeen(lastSeen);
      let stamped = false;
      const next = new Map<string, number>();
      for (const id of ids) {
        if (id === activeId) continue;
        const seen = lastSeen[id];
        let since: number;
        if (typeof seen === "number" && Number.isFinite(seen)) since = seen;
        else {
          since = now;
          lastSeen[id] = now;
          stamped = true;
        }
        next.set(id, await countNewInboxSince(id, since).catch(() => 0));
      }
      if (stamped) writeLastSeen(lastSeen);
      if (live && generation === latest) setCounts(next);
    };

    const run = () => startedInBackground(refresh());
    run();
    window.addEventListener("dariv-sync-done", run);
    const interval = setInterval(run, NEW_COUNTS_REFRESH_MS);
    return () => {
      live = false;
      window.removeEventListener("dariv-sync-done", run);
      clearInterval(interval);
    };
  }, [watched, activeId, idsKey]);

  // Until the refresh after a switch lands, the previous map may still hold the new active account.
  return useMemo(() => {
    if (!watched) return NONE;
    if (activeId === null || !counts.has(activeId)) return counts;
    const without = new Map(counts);
    without.delete(activeId);
    return without;
  }, [watched, activeId, counts]);
}

export const useAccountUnreadCounts = useAccountNewCounts;
