import { startedInBackground } from "../../core/backgroundWork";
import { useAccountStore } from "../../stores/accountStore";
import { startBackgroundSync, syncAccount } from "../../sync/syncManager";

/**
 * After the setup dialog has added an account (last in the store): it becomes the active one, its
 * first sync starts now, and the background sync restarts over every active account without a
 * pass of its own, since the new account's first pass is already running.
 */
export function startAddedAccount(): void {
  const { accounts, setActiveAccount } = useAccountStore.getState();
  const added = accounts[accounts.length - 1];
  if (!added) return;
  setActiveAccount(added.id);
  startedInBackground(syncAccount(added.id).catch((e: unknown) => console.error("[PrototypeApp] initial sync failed:", e)));
  void startBackgroundSync(
    accounts.filter((a) => a.isActive).map((a) => a.id),
    true,
  );
}
