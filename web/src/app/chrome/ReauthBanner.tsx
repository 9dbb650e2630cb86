import { RefreshCw, TriangleAlert, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { getAllAccounts } from "../../core/accounts/accounts";
import { Trans, useT } from "../../locales";

/** An account whose sign-in ran out: its mail stops until the user signs in again. */
export interface ReauthAccountInfo {
  id: string;
  email: string;
  displayName: string | null;
  lastError: string | null;
  lastErrorAt: number | null;
}

export const REAUTH_REFRESH_MS = 30_000;

/** The accounts waiting for a new sign-in, in the accounts' order, kept current by events and a timer. */
export function useReauthAccounts(): { accounts: ReauthAccountInfo[]; refresh(): Promise<void> } {
  const [accounts, setAccounts] = useState<ReauthAccountInfo[]>([]);
  const live = useRef(true);
  const refresh = useCallback(async () => {
    try {
      const rows = await getAllAccounts();
      if (!live.current) return;
      setAccounts(
        rows
          .filter((a) => a.needs_reauth === 1)
          .map((a) => ({
            id: a.id,
            email: a.email,
            displayName: a.display_name,
            lastError: a.last_sync_error,
            lastErrorAt: a.last_sync_error_at,
          })),
      );
    } catch (err) {
      // The last list stays: a banner must not vanish because one read failed.
      console.warn("[useReauthAccounts] refresh failed:", err);
    }
  }, []);
  useEffect(() => {
    live.current = true;
    const onEvent = () => void refresh();
    void refresh();
    window.addEventListener("dariv-account-needs-reauth", onEvent);
    window.addEventListener("dariv-account-reauthed", onEvent);
    const timer = setInterval(onEvent, REAUTH_REFRESH_MS);
    return () => {
      live.current = false;
      window.removeEventListener("dariv-account-needs-reauth", onEvent);
      window.removeEventListener("dariv-account-reauthed", onEvent);
      clearInterval(timer);
    };
  }, [refresh]);
  return { accounts, refresh };
}

const messageOf = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** One banner per account that needs a new sign-in, with the button that runs it. */
export function ReauthBanner() {
  const t = useT();
  const { accounts, refresh } = useReauthAccounts();
  const [running, setRunning] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Hidden until the window reloads: hiding is "not now", it does not resume the sync.
  const [hidden, setHidden] = useState<ReadonlySet<string>>(() => new Set());

  const visible = accounts.filter((a) => !hidden.has(a.id));
  if (visible.length === 0) return null;

  const signInAgain = async (accountId: string) => {
    setRunning(accountId);
    setError(null);
    try {
      const { reauthAccount } = await import("../../core/oauth/reauth");
      await reauthAccount(accountId);
      window.dispatchEvent(new CustomEvent("dariv-account-reauthed", { detail: { accountId } }));
      await refresh();
    } catch (err) {
      console.error("[ReauthBanner] reauth failed:", messageOf(err));
      setError(messageOf(err));
    } finally {
      setRunning(null);
    }
  };

  return (
    <div className="v2-reauth-banner-stack">
      {visible.map((account) => {
        const busy = running === account.id;
        return (
          <div key={account.id} className="v2-reauth-banner" role="alert" data-account-id={account.id}>
            <TriangleAlert size={18} className="v2-reauth-icon" aria-hidden />
            <div className="v2-reauth-body">
              <div className="v2-reauth-title">
                <Trans id="NT1QP_" values={{ 0: account.email }} components={{ 0: <strong /> }} />
              </div>
              <div className="v2-reauth-subtitle">{t("5_GWhz")}</div>
            </div>
            <button type="button" className="v2-reauth-action" disabled={busy} onClick={() => void signInAgain(account.id)}>
              <RefreshCw size={14} className={busy ? "v2-reauth-spin" : undefined} aria-hidden />
              {busy ? t("XfoyEo") : t("XJVeS9")}
            </button>
            <button
              type="button"
              className="v2-reauth-dismiss"
              title={t("9xoBbF")}
              aria-label={t("hKyizC")}
              onClick={() => setHidden((prev) => new Set(prev).add(account.id))}
            >
              <X size={14} aria-hidden />
            </button>
          </div>
        );
      })}
      {error !== null && <div className="v2-reauth-error">{t("OCcGuk", { error })}</div>}
    </div>
  );
}
