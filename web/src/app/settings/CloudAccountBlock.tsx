import { LogOut, UserX } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Trans, useT } from "../../locales";
import { cloudRequest, deleteCloudAccount, setCloudToken, signOutOtherDevices } from "../../services/cloud/accountApi";
import { useCloudUserStore } from "../../stores/cloudUserStore";

export type SignOutAllState = "idle" | "confirm" | "doing" | "done";

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** Ends this device's session: the service is told when it can be, the local sign-out always happens. */
export async function logOutCloud(): Promise<void> {
  try {
    await cloudRequest("/logout", { method: "POST" });
  } catch {
    // Offline or refused: signing out here must not depend on the service.
  }
  setCloudToken(null);
  await useCloudUserStore.getState().clearUser();
}

function CloudDialog({ titleId, title, danger, children }: { titleId: string; title: string; danger?: boolean; children: ReactNode }) {
  return (
    <div className="v2-cloud-dialog-backdrop" role="dialog" aria-modal="true" aria-labelledby={titleId}>
      <div className="v2-cloud-dialog">
        <h3 id={titleId} className={danger ? "v2-danger-text" : undefined}>
          {title}
        </h3>
        {children}
      </div>
    </div>
  );
}

/** Who is signed in to the cloud account, with log out, delete and signing out the other devices. */
export function CloudAccountBlock() {
  const t = useT();
  const user = useCloudUserStore((s) => s.user);
  const [signOutAll, setSignOutAll] = useState<SignOutAllState>("idle");
  const [dialog, setDialog] = useState<"logout" | "delete" | null>(null);
  const [busy, setBusy] = useState(false);
  const [deleteError, setDeleteError] = useState<string | null>(null);
  const doing = useRef(false);

  const confirmSignOutAll = async () => {
    if (doing.current) return;
    doing.current = true;
    setSignOutAll("doing");
    try {
      setSignOutAll((await signOutOtherDevices()) ? "done" : "idle");
    } catch {
      setSignOutAll("idle");
    } finally {
      doing.current = false;
    }
  };

  const logOut = async () => {
    setBusy(true);
    try {
      await logOutCloud();
    } finally {
      setBusy(false);
      setDialog(null);
    }
  };

  // The account is gone only when the service says so; until then the user stays signed in.
  const deleteAccount = async () => {
    setBusy(true);
    setDeleteError(null);
    const outcome = await deleteCloudAccount();
    if (outcome.deleted) {
      setCloudToken(null);
      await useCloudUserStore.getState().clearUser();
      setBusy(false);
      setDialog(null);
      return;
    }
    console.error("[cloud-account] delete failed:", outcome.message);
    setDeleteError(outcome.message);
    setBusy(false);
  };

  return (
    <section className="v2-settings-block v2-cloud-block">
      <div className="v2-settings-section-head">
        <h3>{t("KD9dQp")}</h3>
        <p>{t("jTBGvS")}</p>
      </div>
      {user && (
        <>
          <div className="v2-account-row v2-cloud-row">
            <div className="v2-account-line">
              <div className="v2-account-main">
                <div className="v2-account-name">{user.displayName || user.email}</div>
                <div className="v2-account-meta">{user.email}</div>
              </div>
              <div className="v2-account-actions">
                <button type="button" className="v2-btn v2-btn-ghost" title={t("2wMeoc")} aria-label={t("2wMeoc")} onClick={() => setDialog("logout")}>
                  <LogOut size={14} aria-hidden />
                </button>
                <button
                  type="button"
                  className="v2-btn v2-btn-ghost v2-danger-text"
                  title={t("qQ0T8W")}
                  aria-label={t("fwjFX_")}
                  onClick={() => {
                    setDeleteError(null);
                    setDialog("delete");
                  }}
                >
                  <UserX size={14} aria-hidden />
                </button>
              </div>
            </div>
          </div>
          <div className="v2-signout-all">
            {signOutAll === "idle" && (
              <button type="button" className="v2-link-btn v2-muted" onClick={() => setSignOutAll("confirm")}>
                {t("0wk4_l")}
              </button>
            )}
            {(signOutAll === "confirm" || signOutAll === "doing") && (
              <>
                <span>{t("qmIdD6")}</span>
                <button type="button" className="v2-btn v2-danger-solid" disabled={signOutAll === "doing"} onClick={() => void confirmSignOutAll()}>
                  {t("2w9DVJ")}
                </button>
                <button type="button" className="v2-btn v2-btn-outline" disabled={signOutAll === "doing"} onClick={() => setSignOutAll("idle")}>
                  {t("enrwCa")}
                </button>
              </>
            )}
            {signOutAll === "done" && <span className="v2-muted">{t("lI_GwP")}</span>}
          </div>
          {dialog === "logout" && (
            <CloudDialog titleId="v2-cloud-logout-title" title={t("H_h2Ic")}>
              <p>
                <Trans id="IhGdhG" values={{ 0: user.email }} components={{ 0: <strong /> }} />
              </p>
              <div className="v2-settings-confirm-actions">
                <button type="button" className="v2-btn v2-btn-outline" disabled={busy} onClick={() => setDialog(null)}>
                  {t("enrwCa")}
                </button>
                <button type="button" className="v2-btn v2-btn-accent" disabled={busy} onClick={() => void logOut()}>
                  {busy ? t("wZBKTO") : t("2wMeoc")}
                </button>
              </div>
            </CloudDialog>
          )}
          {dialog === "delete" && (
            <CloudDialog titleId="v2-cloud-delete-title" title={t("qQ0T8W")} danger>
              <p>
                <Trans id="8BmDA0" values={{ 0: user.email }} components={{ 0: <strong /> }} />
              </p>
              <p className="v2-muted">{t("kyxUqN")}</p>
              {deleteError !== null && <p className="v2-settings-error">{t("OCcGuk", { error: deleteError })}</p>}
              <div className="v2-settings-confirm-actions">
                <button type="button" className="v2-btn v2-btn-outline" disabled={busy} onClick={() => setDialog(null)}>
                  {t("enrwCa")}
                </button>
                <button type="button" className="v2-btn v2-danger-solid" disabled={busy} onClick={() => void deleteAccount()}>
                  {busy ? t("JTkEFM") : t("lMymeT")}
                </button>
              </div>
            </CloudDialog>
          )}
        </>
      )}
    </section>
  );
}
export const CloudAccountPanel = CloudAccountBlock;

/** Early versions for this cloud account: the service keeps the flag, the update check reads it. */
export function EarlyUpdatesSwitch() {
  const t = useT();
  const [on, setOn] = useState<boolean | null>(null);
  const busy = useRef(false);
  const [busyShown, setBusyShown] = useState(false);

  useEffect(() => {
    let live = true;
    cloudRequest("/me", { method: "GET" }).then(
      (body) => {
        const user = isRecord(body.user) ? body.user : null;
        if (live) setOn(user?.early_access === true);
      },
      () => live && setOn(false),
    );
    return () => void (live = false);
  }, []);

  const toggle = async () => {
    if (on === null || busy.current) return;
    const previous = on;
    busy.current = true;
    setBusyShown(true);
    setOn(!previous);
    try {
      const body = await cloudRequest("/early-access", { method: "POST", body: JSON.stringify({ enabled: !previous }) });
      if (!body.ok) setOn(previous);
    } catch {
      setOn(previous);
    } finally {
      busy.current = false;
      setBusyShown(false);
    }
  };

  return (
    <div className="v2-eu-row">
      <div>
        <div className="v2-eu-title">Early Updates</div>
        <div className="v2-eu-desc">{t("tdDM6C")}</div>
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={on === true}
        aria-label="Early Updates"
        className={`v2-switch${on ? " is-on" : ""}`}
        disabled={on === null || busyShown}
        onClick={() => void toggle()}
      >
        <span className="v2-switch-thumb" />
      </button>
    </div>
  );
}
export const EarlyUpdatesToggle = EarlyUpdatesSwitch;
