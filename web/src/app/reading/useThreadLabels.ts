/**
 * The open thread's label ids, read again whenever a sync or an action reports a change (a thread
 * moved to spam while open loses its unsubscribe control at once). Null until the first read.
 */
import { useEffect, useState } from "react";
import { startedInBackground } from "../../core/backgroundWork";
import { getThreadLabelIds } from "../../core/data/threads";

const SYNC_DONE = "dariv-sync-done";

export function useThreadLabels(accountId: string | null, threadId: string | null): string[] | null {
  const key = `${accountId ?? ""}\u0000${threadId ?? ""}`;
  const [labels, setLabels] = useState<{ key: string; ids: string[] } | null>(null);

  useEffect(() => {
    if (!accountId || !threadId) return;
    let live = true;
    const read = () =>
      startedInBackground(
        getThreadLabelIds(accountId, threadId)
          .then((ids) => live && setLabels({ key, ids }))
          .catch((err: unknown) => console.warn("[ui-v2] getThreadLabelIds failed:", err)),
      );
    read();
    window.addEventListener(SYNC_DONE, read);
    return () => {
      live = false;
      window.removeEventListener(SYNC_DONE, read);
    };
  }, [accountId, threadId, key]);

  return labels?.key === key ? labels.ids : null;
}
