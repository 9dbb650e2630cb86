/**
 * The route as the kit's views follow it: they may not import the router's helpers, so they read
 * the registered ones again whenever the router's state changes. Without a router (a pop-out
 * window) nothing is registered: there is no open thread and no view.
 */
import { useRouter } from "@tanstack/react-router";
import { useCallback, useSyncExternalStore } from "react";
import { getCurrentThreadId, getCurrentView } from "../stores/threadNavigation";

const noRouter = () => () => undefined;

function useRouteValue<T>(read: () => T, fallback: T): T {
  const router = useRouter({ warn: false }) as ReturnType<typeof useRouter> | null | undefined;
  const subscribe = useCallback((notify: () => void) => (router ? router.subscribe("onResolved", notify) : noRouter()), [router]);
  return useSyncExternalStore(
    subscribe,
    read,
    () => fallback,
  );
}

export const useCurrentThreadId = (): string | null => useRouteValue(getCurrentThreadId, null);
export const useCurrentView = (): string => useRouteValue(getCurrentView, "");
