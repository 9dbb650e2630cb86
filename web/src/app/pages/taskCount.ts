import { useEffect } from "react";
import { getIncompleteTaskCount } from "../../core/data/tasks";
import { useTaskStore } from "../../stores/taskStore";

/** Keeps the count beside Tasks the shown account's, whether or not that account syncs. */
export function useIncompleteTaskCount(accountId: string | null): void {
  useEffect(() => {
    if (!accountId) return;
    let live = true;
    getIncompleteTaskCount(accountId).then(
      (count) => live && useTaskStore.getState().setIncompleteCount(count),
      (error: unknown) => console.error("Failed to count tasks:", error),
    );
    return () => {
      live = false;
    };
  }, [accountId]);
}
