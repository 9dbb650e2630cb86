import { useRouter } from "@tanstack/react-router";
import { useEffect } from "react";
import { getCurrentThreadId } from "../stores/threadNavigation";
import { useThreadStore } from "../stores/threadStore";

function followRoute(): void {
  const threadId = getCurrentThreadId();
  const { selectedThreadId, selectThread } = useThreadStore.getState();
  // Selecting also ends a multi-selection: only a real change of the open thread may do that.
  if (selectedThreadId !== threadId) selectThread(threadId);
}

/**
 * Keeps the list's open thread equal to the route's after every completed navigation, whether it
 * came from a click, a shortcut or the history. Without a router above (a pop-out window) it does
 * nothing.
 */
export function useRouteThreadSelection(): void {
  const router = useRouter({ warn: false }) as ReturnType<typeof useRouter> | null | undefined;
  useEffect(() => {
    if (!router) return;
    // A resolution that finished before this subscription (the first load) is taken up at once.
    if (router.state.status === "idle") followRoute();
    return router.subscribe("onResolved", followRoute);
  }, [router]);
}
