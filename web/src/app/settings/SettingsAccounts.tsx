import { FolderSync, GripVertical, KeyRound, Loader2, Pencil, Trash2, TriangleAlert } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type DragEvent } from "react";
import type { SyncScope } from "../../core/accounts/accounts";
import { SyncScopePicker } from "../../kit/accounts/SyncScopePicker";
import { Trans, useT } from "../../locales";
import { useAccountStore } from "../../stores/accountStore";
import { useCloudUserStore } from "../../stores/cloudUserStore";
import {
  changeSyncScope,
  commitAccountOrder,
  FOLDER_SYNC_EVENT,
  getFolderSyncStatus,
  loadSettingsAccounts,
  offersReauth,
  providerLabel,
  reauthorizeFromSettings,
  removeEmailAccount,
  runFolderResync,
  syncScopeLabels,
  type FolderSyncStatus,
  type SettingsAccountRow,
} from "./accountSettings";
import { CloudAccountBlock, EarlyUpdatesSwitch } from "./CloudAccountBlock";

const messageOf = (err: unknown): string => (err instanceof Error ? err.message : String(err));

function useFolderSyncStatus(): FolderSyncStatus | null {
  const [status, setStatus] = useState<FolderSyncStatus | null>(getFolderSyncStatus);
  useEffect(() => {
    const onChange = (e: Event) => setStatus((e as CustomEvent<FolderSyncStatus | null>).detail);
    window.addEventListener(FOLDER_SYNC_EVENT, onChange);
    // A change between the first render and this subscription is not missed.
    setStatus(getFolderSyncStatus());
    return () => window.removeEventListener(FOLDER_SYNC_EVENT, onChange);
  }, []);
  return status;
}

/** The Account section: the cloud account, the mail accounts, and the early-updates switch. */
export function SettingsAccounts() {
  const t = useT();
  const accountCount = useAccountStore((s) => s.accounts.length);
  const signedIn = useCloudUserStore((s) => s.user !== null);
  const [rows, setRows] = useState<SettingsAccountRow[] | null>(null);
  const [editing, setEditing] = useState<SettingsAccountRow | null>(null);
  const [removing, setRemoving] = useState<SettingsAccountRow | null>(null);
  const [reauthId, setReauthId] = useState<string | null>(null);
  const [reauthError, setReauthError] = useState<{ accountId: string; message: string } | null>(null);
  const [draggedId, setDraggedId] = useState<string | null>(null);
  const dragIndex = useRef<number | null>(null);
  const folderSync = useFolderSyncStatus();

  const reload = useCallback(async () => {
    try {
      setRows(await loadSettingsAccounts());
    } catch (err) {
      console.error("[SettingsAccounts] load failed:", err);
      setRows([]);
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [reload, accountCount]);

  const draggable = (rows?.length ?? 0) >= 2;

  const onDragStart = (event: DragEvent, index: number, id: string) => {
    dragIndex.current = index;
    setDraggedId(id);
    event.dataTransfer.effectAllowed = "move";
    event.dataTransfer.setData("text/plain", id);
  };
  const onDragEnter = (index: number) => {
    const from = dragIndex.current;
    if (from === null || from === index || !rows || index < 0 || index >= rows.length) return;
    const next = [...rows];
    const [moved] = next.splice(from, 1);
    if (!moved) return;
    next.splice(index, 0, moved);
    dragIndex.current = index;
    setRows(next);
  };
  // Drop and dragend both end a drag; whichever comes second finds nothing left to commit.
  const finishDrag = () => {
    if (dragIndex.current === null || !rows) return;
    dragIndex.current = null;
    setDraggedId(null);
    commitAccountOrder(rows.map((r) => r.id)).catch((err: unknown) => {
      console.error("[reorder] failed:", err);
      void reload();
    });
  };

  const confirmScope = async (row: SettingsAccountRow, scope: SyncScope) => {
    try {
      await changeSyncScope(row.id, scope, row.scope);
      setEditing(null);
      await reload();
    } catch (err) {
      console.error("[SettingsAccounts] scope update failed:", err);
      setEditing(null);
    }
  };

  const reauthorize = async (accountId: string) => {
    setReauthId(accountId);
    setReauthError(null);
    try {
      await reauthorizeFromSettings(accountId);
    } catch (err) {
      console.error("[reauth] failed:", err);
      setReauthError({ accountId, message: messageOf(err) });
    } finally {
      setReauthId(null);
    }
  };

  return (
    <div className="v2-settings-accounts">
      <CloudAccountBlock />
      <section className="v2-settings-block">
        <div className="v2-settings-section-head">
          <h3>{t("CGhTpJ")}</h3>
          <p>{t("ooS1Jh")}</p>
        </div>
        {rows === null ? (
          <div className="v2-settings-empty">
            <Loader2 size={14} className="v2-spin" aria-hidden /> {t("HM8DbG")}
          </div>
        ) : rows.length === 0 ? (
          <div className="v2-settings-empty">{t("RcKxGn")}</div>
        ) : (
          <ul className="v2-accounts-list">
            {rows.map((row, index) => {
              const scope = syncScopeLabels[row.scope];
              const ScopeIcon = scope.icon;
              const status = folderSync && folderSync.accountId === row.id && folderSync.status ? folderSync : null;
              const resyncing = folderSync?.accountId === row.id && !folderSync.done;
              const reauthing = reauthId === row.id;
              return (
                <li
                  key={row.id}
                  className={`v2-account-row${draggedId === row.id ? " v2-account-row-dragging" : ""}`}
                  data-account-id={row.id}
                  onDragEnter={draggable ? () => onDragEnter(index) : undefined}
                  onDragOver={draggable ? (e) => e.preventDefault() : undefined}
                  onDrop={
                    draggable
                      ? (e) => {
                          e.preventDefault();
                          finishDrag();
                        }
                      : undefined
                  }
                >
                  <div className="v2-account-line">
                    {draggable && (
                      <span
                        className="v2-drag-handle"
                        draggable
                        role="button"
                        tabIndex={-1}
                        title={t("bSjt9_")}
                        aria-label={t("IhiQho")}
                        onDragStart={(e) => onDragStart(e, index, row.id)}
                        onDragEnd={finishDrag}
                      >
                        <GripVertical size={14} aria-hidden />
                      </span>
                    )}
                    <div className="v2-account-main">
                      <div className="v2-account-name">{row.displayName || row.email}</div>
                      <div className="v2-account-meta">
                        {row.email} · {providerLabel(row.provider)} ·{" "}
                        <span className="v2-account-scope">
                          <ScopeIcon size={12} aria-hidden />
                          {t(scope.label)}
                        </span>
                      </div>
                    </div>
                    <div className="v2-account-actions">
                      <button type="button" className="v2-btn v2-btn-ghost" title={t("7rJRam")} aria-label={t("pif00D")} onClick={() => setEditing(row)}>
                        <Pencil size={14} aria-hidden />
                      </button>
                      {row.provider === "office365_api" && (
                        <button
                          type="button"
                          className="v2-btn v2-btn-ghost"
                          title={t("budAPh")}
                          aria-label={t("G4sxGN")}
                          disabled={resyncing}
                          onClick={() => void runFolderResync(row.id)}
                        >
                          {resyncing ? <Loader2 size={14} className="v2-spin" aria-hidden /> : <FolderSync size={14} aria-hidden />}
                        </button>
                      )}
                      {offersReauth(row.provider, row.authMethod) && (
                        <button
                          type="button"
                          className="v2-btn v2-btn-ghost"
                          title={t("v-krPl")}
                          aria-label={t("Zlk7sL")}
                          disabled={reauthing}
                          onClick={() => void reauthorize(row.id)}
                        >
                          {reauthing ? <Loader2 size={14} className="v2-spin" aria-hidden /> : <KeyRound size={14} aria-hidden />}
                        </button>
                      )}
                      <button
                        type="button"
                        className="v2-btn v2-btn-ghost v2-danger-text"
                        title={t("VZz8a2")}
                        aria-label={t("nVGbjw")}
                        onClick={() => setRemoving(row)}
                      >
                        <Trash2 size={14} aria-hidden />
                      </button>
                    </div>
                  </div>
                  {status && (
                    <div className="v2-account-status" role="status">
                      {!status.done && <Loader2 size={12} className="v2-spin" aria-hidden />} {status.status}
                    </div>
                  )}
                  {reauthError?.accountId === row.id && !reauthing && <div className="v2-account-error">{reauthError.message}</div>}
                </li>
              );
            })}
          </ul>
        )}
      </section>
      {signedIn && <EarlyUpdatesSwitch />}
      {editing && (
        <SyncScopePicker
          email={editing.email}
          initialScope={editing.scope}
          onConfirm={(scope) => void confirmScope(editing, scope)}
          onCancel={() => setEditing(null)}
        />
      )}
      {removing && (
        <RemoveAccountDialog
          account={removing}
          onCancel={() => setRemoving(null)}
          onConfirmed={async () => {
            await reload();
            setRemoving(null);
          }}
        />
      )}
    </div>
  );
}

interface RemoveAccountDialogProps {
  account: SettingsAccountRow;
  onCancel(): void;
  onConfirmed(): Promise<void>;
}

/** Asks before an account and all of its local data go; the mailbox on the server stays. */
export function RemoveAccountDialog({ account, onCancel, onConfirmed }: RemoveAccountDialogProps) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const confirm = async () => {
    setError(null);
    setBusy(true);
    try {
      const result = await removeEmailAccount(account.id);
      console.log(`[delete-account] Wiped ${result.rowsDeleted} rows across ${result.tablesCleared.length} tables`);
      // Stays busy until the list has followed and the dialog is gone.
      await onConfirmed();
    } catch (err) {
      console.error("[delete-account] failed:", err);
      setError(messageOf(err));
      setBusy(false);
    }
  };

  return (
    <div className="v2-settings-confirm-backdrop" role="dialog" aria-modal="true" aria-labelledby="v2-remove-account-title">
      <div className="v2-settings-confirm-card">
        <div className="v2-settings-confirm-head">
          <TriangleAlert size={18} className="v2-danger-text" aria-hidden />
          <h3 id="v2-remove-account-title">{t("vOiQOI")}</h3>
        </div>
        <p>
          <Trans id="Nmv2SG" values={{ 0: account.email }} components={{ 0: <strong />, 1: <strong /> }} />
        </p>
        <p className="v2-muted">{t("c5iLQK")}</p>
        {error !== null && <p className="v2-settings-error">{t("OCcGuk", { error })}</p>}
        <div className="v2-settings-confirm-actions">
          <button type="button" className="v2-btn v2-btn-outline" disabled={busy} onClick={onCancel}>
            {t("enrwCa")}
          </button>
          <button type="button" className="v2-btn v2-danger-solid" disabled={busy} onClick={() => void confirm()}>
            {busy ? (
              <>
                <Loader2 size={14} className="v2-spin" aria-hidden /> {t("pL7Rt_")}
              </>
            ) : (
              t("lMymeT")
            )}
          </button>
        </div>
      </div>
    </div>
  );
}
