/**
 * What the Account section does to the mail accounts: their order, how much of each is kept, the
 * folder resync of Office 365 accounts, signing in again, and removing an account with every
 * trace of it on this computer. The view (SettingsAccounts.tsx) only calls these.
 */
import { CalendarClock, Database, Inbox, type LucideIcon } from "lucide-react";
import {
  clearAccountReauthFlag,
  deleteAccountCascade,
  getAccount,
  getAllAccounts,
  parseSyncScope,
  reorderAccounts,
  setAccountSyncScope,
  type CascadeResult,
  type SyncScope,
} from "../../core/accounts/accounts";
import { getDb } from "../../core/db/database";
import { messageCopyFolder } from "../../core/files/attachmentFolder";
import { reauthAccount } from "../../core/oauth/reauth";
import { readDir, remove } from "../../host/fs";
import { renderMessage, type MessageKey } from "../../locales";
import { removeProvider } from "../../services/emailProviders";
import { reauthorizeAccount, removeClient } from "../../services/google/gmailClients";
import { useAccountStore, toAccountSummary } from "../../stores/accountStore";
import { graphSyncMissingFolders } from "../../sync/graph/graphRepair";
import { startBackgroundSync, stopBackgroundSync } from "../../sync/syncManager";
import { LAST_SEEN_KEY } from "../chrome/useAccountNewCounts";
import { VIEW_ORDER_KEY_PREFIX } from "../frame/viewOrder";
import { ENABLED_VIEWS_KEY_PREFIX } from "../list/threadListData";
import { attachmentCopyFolder } from "../reading/attachmentOpen";

export interface SettingsAccountRow {
  id: string;
  email: string;
  displayName: string | null;
  provider: string;
  scope: SyncScope;
  /** "oauth2" for an IMAP account signed in through its provider, which can renew its sign-in. */
  authMethod: string | null;
}
export type SettingsAccountItem = SettingsAccountRow;

interface StoredRow {
  id: string;
  email: string;
  display_name: string | null;
  provider: string;
  local_sync_scope: string | null;
  auth_method: string | null;
}

const COLUMNS = "id, email, display_name, provider, local_sync_scope, auth_method";

/** The accounts in the switcher's order; a database from before the order column by age alone. */
export async function loadSettingsAccounts(): Promise<SettingsAccountRow[]> {
  const db = await getDb();
  let rows: StoredRow[];
  try {
    rows = await db.select<StoredRow>(`SELECT ${COLUMNS} FROM accounts ORDER BY (sort_order = 0), sort_order ASC, created_at ASC`);
  } catch {
    rows = await db.select<StoredRow>(`SELECT ${COLUMNS} FROM accounts ORDER BY created_at ASC`);
  }
  return rows.map((r) => ({
    id: r.id,
    email: r.email,
    displayName: r.display_name,
    provider: r.provider,
    scope: parseSyncScope(r.local_sync_scope),
    authMethod: r.auth_method ?? null,
  }));
}

export const providerLabels: Readonly<Record<string, string>> = {
  office365_api: "Office 365",
  gmail_api: "Gmail",
  imap: "IMAP",
};
export const PROVIDER_LABELS = providerLabels;

/** Unknown providers are shown as stored. */
export const providerLabel = (provider: string): string => providerLabels[provider] ?? provider;

export const syncScopeLabels: Readonly<Record<SyncScope, { label: MessageKey; icon: LucideIcon }>> = {
  inbox: { label: "FoHFrO", icon: Inbox },
  year: { label: "2JYBIS", icon: CalendarClock },
  all: { label: "Pu_7FJ", icon: Database },
};
export const SYNC_SCOPE_OPTIONS = syncScopeLabels;

export const scopeRank = (scope: string): number => (scope === "all" ? 3 : scope === "year" ? 2 : 1);

export const SCOPE_CHANGED_EVENT = "dariv-scope-changed";
export const FOLDER_SYNC_EVENT = "dariv-folder-sync";
export const ACCOUNT_REAUTHED_EVENT = "dariv-account-reauthed";
export const ACCOUNT_DELETED_EVENT = "dariv-account-deleted";

/**
 * Stores the new scope and, only when it widened, asks the background sync to fetch the rest now.
 * A narrower scope keeps what is stored: nothing is deleted for it.
 */
export async function changeSyncScope(accountId: string, scope: SyncScope, prevScope: SyncScope): Promise<void> {
  await setAccountSyncScope(accountId, scope);
  if (scopeRank(scope) > scopeRank(prevScope)) {
    window.dispatchEvent(new CustomEvent(SCOPE_CHANGED_EVENT, { detail: { accountId, scope, prevScope } }));
  }
}

/** Writes the shown order as positions 1..N and hands the store the new order, keeping its active account. */
export async function commitAccountOrder(ids: readonly string[]): Promise<void> {
  await reorderAccounts(ids);
  const rows = await getAllAccounts();
  const store = useAccountStore.getState();
  store.setAccounts(rows.map(toAccountSummary), store.activeAccountId);
}

// Folder resync ---------------------------------------------------------------------------------

export interface FolderSyncStatus {
  accountId: string;
  /** Already in the language of the moment it was set. */
  status: string;
  done: boolean;
}

export const FOLDER_SYNC_CLEAR_MS = 4000;
export const FOLDER_SYNC_ERROR_CLEAR_MS = 6000;

// The window's one resync: it outlives the dialog, so reopening shows it again.
let folderSyncStatus: FolderSyncStatus | null = null;
let clearTimer: ReturnType<typeof setTimeout> | null = null;

export const getFolderSyncStatus = (): FolderSyncStatus | null => folderSyncStatus;

function publish(next: FolderSyncStatus | null): void {
  folderSyncStatus = next;
  window.dispatchEvent(new CustomEvent(FOLDER_SYNC_EVENT, { detail: next }));
}

function finish(accountId: string, status: string, clearAfterMs: number): void {
  publish({ accountId, status, done: true });
  if (clearTimer) clearTimeout(clearTimer);
  clearTimer = setTimeout(() => {
    clearTimer = null;
    publish(null);
  }, clearAfterMs);
}

const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** Fetches the folders an Office 365 account lacks locally; one at a time in the window. */
export async function runFolderResync(accountId: string): Promise<void> {
  if (folderSyncStatus && !folderSyncStatus.done) return;
  publish({ accountId, status: renderMessage("F3m2ju"), done: false });
  try {
    const result = await graphSyncMissingFolders(accountId, (label, cur, total) =>
      publish({ accountId, status: renderMessage("TqJ6Um", { label, cur, total }), done: false }),
    );
    const text =
      result.synced.length === 0
        ? renderMessage("WlRfL9")
        : renderMessage("cZdLvu", { syncedCount: result.synced.length, storedCount: result.totalStored });
    finish(accountId, text, FOLDER_SYNC_CLEAR_MS);
  } catch (err) {
    console.error("[SettingsAccounts] folder sync failed:", err);
    finish(accountId, renderMessage("cbo-xi", { reason: errorText(err) }), FOLDER_SYNC_ERROR_CLEAR_MS);
  }
}
export const runFolderSync = runFolderResync;

/** Test seam: no resync known, no clearing pending. */
export function resetFolderSyncForTests(): void {
  if (clearTimer) clearTimeout(clearTimer);
  clearTimer = null;
  folderSyncStatus = null;
}

// Re-authorisation ------------------------------------------------------------------------------

/**
 * Signs the account in again. Gmail through Google's own sign-in, which must come back as the
 * stored address; every other OAuth account through the generic flow, which clears the flag and
 * syncs itself. Fails with the message to show under the row.
 */
export async function reauthorizeFromSettings(accountId: string): Promise<void> {
  const account = await getAccount(accountId);
  if (!account) throw new Error(`Account ${accountId} not found`);
  if (account.provider === "gmail_api") {
    await reauthorizeAccount(accountId, account.email);
    await clearAccountReauthFlag(accountId);
    window.dispatchEvent(new CustomEvent(ACCOUNT_REAUTHED_EVENT, { detail: { accountId } }));
    return;
  }
  // The generic flow clears the flag and syncs; the banner catches up on its own refresh.
  await reauthAccount(accountId);
}

/** IMAP accounts with a password have nothing to renew; those signed in by OAuth do. */
export const offersReauth = (provider: string, authMethod: string | null | undefined): boolean =>
  provider !== "imap" || authMethod === "oauth2";

// Removal ---------------------------------------------------------------------------------------

/** The browser-storage keys that belong to one account (the shared last-seen map holds an entry). */
function forgetStoredKeys(accountId: string): void {
  try {
    localStorage.removeItem(VIEW_ORDER_KEY_PREFIX + accountId);
    localStorage.removeItem(ENABLED_VIEWS_KEY_PREFIX + accountId);
    const seen: unknown = JSON.parse(localStorage.getItem(LAST_SEEN_KEY) ?? "{}");
    if (seen && typeof seen === "object" && !Array.isArray(seen) && accountId in seen) {
      const rest = { ...(seen as Record<string, unknown>) };
      delete rest[accountId];
      localStorage.setItem(LAST_SEEN_KEY, JSON.stringify(rest));
    }
  } catch (err) {
    console.warn("[delete-account] local storage not cleared:", err);
  }
}

interface AccountFiles {
  attachmentIds: string[];
  copyFolders: Set<string>;
}

/** The account's thumbnails and temporary copies are named by its attachments and messages. */
async function accountFiles(accountId: string): Promise<AccountFiles> {
  const db = await getDb();
  const attachments = await db.select<{ id: string; message_id: string }>(
    "SELECT id, message_id FROM attachments WHERE account_id = $1",
    [accountId],
  );
  const messages = await db.select<{ id: string }>("SELECT id FROM messages WHERE account_id = $1", [accountId]);
  const copyFolders = new Set<string>(messages.map((m) => messageCopyFolder(accountId, m.id)));
  for (const a of attachments) copyFolders.add(await attachmentCopyFolder(accountId, a.message_id, a.id));
  return { attachmentIds: attachments.map((a) => a.id), copyFolders };
}

async function deleteThumbnails(attachmentIds: readonly string[]): Promise<void> {
  const db = await getDb();
  // Bound the statement's parameter count; a mailbox can hold tens of thousands of attachments.
  for (let i = 0; i < attachmentIds.length; i += 500) {
    const chunk = attachmentIds.slice(i, i + 500);
    await db.execute(`DELETE FROM file_thumbs WHERE attachment_id IN (${chunk.map((_, j) => `$${j + 1}`).join(", ")})`, chunk);
  }
}

async function deleteCopies(folders: ReadonlySet<string>): Promise<void> {
  let entries: Array<{ name: string; isDirectory: boolean }>;
  try {
    entries = await readDir("", { baseDir: "attachments" });
  } catch {
    // No copy was ever written in this session's folder.
    return;
  }
  for (const entry of entries) {
    if (!entry.isDirectory || !folders.has(entry.name)) continue;
    try {
      await remove(entry.name, { baseDir: "attachments", recursive: true });
    } catch (err) {
      console.warn("[delete-account] temporary copy not removed:", entry.name, err);
    }
  }
}

/**
 * Removes the account and everything of it on this computer: thumbnails, temporary copies and
 * stored view keys first (they are found through its rows), then every row in one batch, then the
 * clients kept for it. The mailbox on the server is untouched. Sync is stopped meanwhile, so
 * nothing writes into the rows being deleted; a failed batch keeps the account in the store and
 * restarts sync for every account, the removed one included, since it is still there.
 */
export async function removeEmailAccount(accountId: string): Promise<CascadeResult> {
  const inStore = useAccountStore.getState().accounts.some((a) => a.id === accountId);
  stopBackgroundSync();
  let result: CascadeResult;
  try {
    const files = await accountFiles(accountId);
    await deleteThumbnails(files.attachmentIds);
    await deleteCopies(files.copyFolders);
    result = await deleteAccountCascade(accountId);
  } catch (err) {
    const ids = useAccountStore.getState().accounts.map((a) => a.id);
    if (ids.length > 0) void startBackgroundSync(ids, true).catch((e: unknown) => console.warn("[delete-account] sync not resumed:", e));
    throw err;
  }
  forgetStoredKeys(accountId);
  removeProvider(accountId);
  removeClient(accountId);
  if (inStore) useAccountStore.getState().removeAccount(accountId);
  const remaining = useAccountStore.getState().accounts.map((a) => a.id);
  if (remaining.length > 0) await startBackgroundSync(remaining, true);
  window.dispatchEvent(new CustomEvent(ACCOUNT_DELETED_EVENT, { detail: { accountId } }));
  return result;
}
export const removeAccountAndWipe = removeEmailAccount;
