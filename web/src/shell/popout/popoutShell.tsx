/**
 * What the compose and thread windows share: their start-up up to the accounts, and the frame
 * that keeps the document's appearance in step with the preferences.
 */
import { useEffect, useSyncExternalStore, type ReactNode } from "react";
import { getAllAccounts } from "../../core/accounts/accounts";
import { runMigrations } from "../../core/db/runMigrations";
import { emit, listen } from "../../host/event";
import { flushDraftAutosave } from "../../kit/composer/draftAutosave";
import { sendPendingNow } from "../../kit/composer/pendingSends";
import { KIT_ROOT_CLASS } from "../../kit/Modal";
import { installAppearance } from "../appearance";
import { toAccountSummary, useAccountStore } from "../../stores/accountStore";
import { loadUiPreferences, useUiStore } from "../../stores/uiStore";

/**
 * Migrations (with their retries on a database the main window holds), the three appearance
 * preferences, and the account list with its first account active. A window reads no other
 * display preference: the main window's choices there stay its own.
 */
export async function preparePopout(): Promise<void> {
  await runMigrations();
  await loadUiPreferences("popout");
  const rows = await getAllAccounts();
  useAccountStore.getState().setAccounts(rows.map(toAccountSummary));
}

const SCHEME = "(prefers-color-scheme: dark)";

function subscribeScheme(onChange: () => void): () => void {
  const query = window.matchMedia?.(SCHEME);
  query?.addEventListener?.("change", onChange);
  return () => query?.removeEventListener?.("change", onChange);
}

const systemDark = () => window.matchMedia?.(SCHEME).matches ?? false;

function usePopoutDark(): boolean {
  const theme = useUiStore((s) => s.theme);
  const system = useSyncExternalStore(subscribeScheme, systemDark, () => false);
  return theme === "dark" || (theme === "system" && system);
}

/**
 * The window's whole page. It carries the main window's root marker too: the kit's composer,
 * toasts and menus take their dark palette from that marker, wherever they are mounted.
 */
/**
 * Before the host closes the window it asks, as it does before a quit: a message still waiting
 * out its undo delay goes now (its timer would die with the window), drafts are written, then
 * the window answers and is closed.
 */
function useSendBeforeClose(): void {
  useEffect(
    () =>
      listen("dariv://before-exit", () => {
        void Promise.allSettled([sendPendingNow(), flushDraftAutosave()])
          .then(() => emit("dariv-exit-ready"))
          .catch((error: unknown) => console.warn("[popout] exit-ready not sent:", error));
      }),
    [],
  );
}

export function PopoutFrame({ children, state }: { children: ReactNode; state: string }) {
  useEffect(() => installAppearance(), []);
  useSendBeforeClose();
  const dark = usePopoutDark();
  return (
    <div
      data-ui="v2"
      data-popout={state}
      className={`${dark ? "v2-dark dark " : ""}${KIT_ROOT_CLASS} flex flex-col h-screen min-h-0 bg-bg-primary text-text-primary`}
    >
      {children}
    </div>
  );
}

/** The loading and failed states: one line of small secondary text in the middle. */
export function PopoutStatus({ text }: { text: string }) {
  return <div className="flex-1 flex items-center justify-center text-sm text-text-secondary">{text}</div>;
}
