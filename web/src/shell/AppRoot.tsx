import { useEffect, useRef, useState, type ReactNode } from "react";
import type { RunMigrationsOptions } from "../core/db/runMigrations";
import { createChangedThreads, syncDoneEvent } from "../core/syncDoneEvent";
import { invoke, listen } from "../host";
import { currentLabel } from "../host/windows";
import { EarlierFrame } from "../app/pages/EarlierFrame";
import { OfflineBanner } from "../kit/OfflineBanner";
import { useRouteThreadSelection } from "../kit/useRouteThreadSelection";
import { CatalogueProvider } from "../locales";
import { rootServices } from "./rootServices";
import { subscribeAccountSentinel, useAccountStore } from "../stores/accountStore";
import { useUiStore } from "../stores/uiStore";
import { onSyncStatus, stopBackgroundSync, triggerSync } from "../sync/syncManager";
import { installAppearance } from "./appearance";
import { DarivSplash } from "./DarivSplash";
import { runStartup } from "./startup";
import { StrandedRecovery } from "./StrandedRecovery";
import { statusLineFor } from "./syncStatusText";
import { createViewRefresh, INBOX_REFRESH_GAP_MS, INBOX_REFRESH_LONGEST_GAP_MS } from "./viewRefresh";

const activeAccountIds = () =>
  useAccountStore
    .getState()
    .accounts.filter((a) => a.isActive)
    .map((a) => a.id);

function syncActive(): void {
  const ids = activeAccountIds();
  if (ids.length > 0) void triggerSync(ids).catch(() => undefined);
}

/** Paths of the earlier layout that now lead to the primary interface. */
export const isRedirectedPath = (path: string) =>
  path === "/" || path.startsWith("/mail") || path.startsWith("/label") || path.startsWith("/smart-folder");

// The browser's own menu offers reload and navigation, which would discard the window's state;
// it stays only where the user edits text or a view asks for it.
function suppressContextMenu(e: MouseEvent): void {
  const target = e.target as Element | null;
  if (!target?.closest) return;
  if (target.closest("[data-native-context-menu]")) return;
  if (target.closest("input, textarea")) return;
  if ((target as HTMLElement).isContentEditable) return;
  e.preventDefault();
}

export interface AppRootViewProps {
  pathname: string;
  /** Replaces the current location, without a history entry. */
  redirect(to: string): void;
  children?: ReactNode;
  migrationOptions?: RunMigrationsOptions;
}

/** The main window's root: runs start-up once, then shows the routed pages. */
export function AppRootView(props: AppRootViewProps) {
  return (
    <CatalogueProvider>
      <AppRootContent {...props} />
    </CatalogueProvider>
  );
}

const MAIN_WINDOW = "main";

/**
 * Sync, the periodic jobs and the splash belong to the main window alone: a pop-out that ever
 * lands on this root would otherwise become a second main window (and send scheduled mail twice).
 * A host that cannot name the window is taken for the main one.
 */
async function startInMainWindowOnly(start: () => Promise<unknown>, elsewhere: () => void): Promise<void> {
  const label = await currentLabel().catch(() => MAIN_WINDOW);
  if (label === MAIN_WINDOW || typeof label !== "string") {
    await start();
    return;
  }
  console.warn(`[App] start-up skipped: window "${label}" is not the main window`);
  elsewhere();
}

function AppRootContent({ pathname, redirect, children, migrationOptions }: AppRootViewProps) {
  const [initialised, setInitialised] = useState(false);
  const [stranded, setStranded] = useState(false);
  const [statusText, setStatusText] = useState<string | null>(null);
  const started = useRef(false);
  const cancelled = useRef(false);
  const strandedRef = useRef(false);

  // Under StrictMode the effect is torn down and run again at once; the sequence keeps going and
  // only a teardown that is not followed by a new run leaves it cancelled.
  useEffect(() => {
    cancelled.current = false;
    if (!started.current) {
      started.current = true;
      void startInMainWindowOnly(() => runStartup({
        isCancelled: () => cancelled.current,
        onStranded: () => {
          strandedRef.current = true;
          setStranded(true);
        },
        onInitialised: () => setInitialised(true),
        migrationOptions,
      }), () => setInitialised(true));
    }
    return () => {
      cancelled.current = true;
      stopBackgroundSync();
      rootServices.teardown();
    };
  }, [migrationOptions]);

  useEffect(() => {
    const cleanups: Array<() => void> = [];
    const on = <K extends keyof WindowEventMap>(type: K, handler: (e: WindowEventMap[K]) => void) => {
      window.addEventListener(type, handler);
      cleanups.push(() => window.removeEventListener(type, handler));
    };

    cleanups.push(subscribeAccountSentinel());

    on("focus", () => {
      if (strandedRef.current) return;
      invoke<boolean>("db_recheck_stranded")
        .then((isStranded) => {
          if (isStranded !== true || strandedRef.current) return;
          console.warn("[App] DB orphan detected on focus (size divergence). Showing recovery screen.");
          strandedRef.current = true;
          setStranded(true);
        })
        .catch(() => undefined);
    });

    useUiStore.getState().setOnline(navigator.onLine);
    on("online", () => {
      useUiStore.getState().setOnline(true);
      void rootServices
        .beforeOnlineSync()
        .catch(() => undefined)
        .then(syncActive);
    });
    on("offline", () => useUiStore.getState().setOnline(false));

    document.addEventListener("contextmenu", suppressContextMenu);
    cleanups.push(() => document.removeEventListener("contextmenu", suppressContextMenu));

    cleanups.push(listen("tray-check-mail", syncActive));

    const timers = new Set<ReturnType<typeof setTimeout>>();
    cleanups.push(() => timers.forEach(clearTimeout));
    // The reload names the threads the folded reports wrote, when each of them said.
    const changed = createChangedThreads();
    const viewRefresh = createViewRefresh(
      () => window.dispatchEvent(syncDoneEvent(changed.take())),
      INBOX_REFRESH_GAP_MS,
      undefined,
      INBOX_REFRESH_LONGEST_GAP_MS,
    );
    cleanups.push(viewRefresh.cancel);
    cleanups.push(
      onSyncStatus((accountId, status, progress, error) => {
        rootServices.onSyncStatus(status, progress?.phase);
        const update = statusLineFor(status, progress, error);
        if (update.text !== undefined) setStatusText(update.text);
        if (update.syncDone) {
          changed.note(accountId, progress?.threadIds);
          if (status === "syncing") viewRefresh.soon();
          else viewRefresh.now();
        }
        if (update.clearAfterMs !== undefined) {
          const shown = update.text;
          const timer = setTimeout(() => {
            timers.delete(timer);
            // A newer report owns the line now; only our own text is cleared.
            setStatusText((current) => (current === shown ? null : current));
          }, update.clearAfterMs);
          timers.add(timer);
        }
      }),
    );

    cleanups.push(installAppearance());
    return () => cleanups.forEach((cleanup) => cleanup());
  }, []);

  useEffect(() => {
    if (initialised && !stranded && isRedirectedPath(pathname)) redirect("/v2");
  }, [initialised, stranded, pathname, redirect]);

  useRouteThreadSelection();

  if (stranded) return <StrandedRecovery />;
  if (!initialised) return <DarivSplash />;
  if (isRedirectedPath(pathname)) return <DarivSplash />;
  if (pathname.startsWith("/v2")) return <>{children}</>;
  return (
    <EarlierFrame
      banner={<OfflineBanner />}
      status={
        statusText !== null && (
          <div
            className={`app-layout__status${statusText.startsWith("Sync failed") ? " app-layout__status--failed" : ""}`}
            role="status"
          >
            {statusText}
          </div>
        )
      }
    >
      {children}
    </EarlierFrame>
  );
}
