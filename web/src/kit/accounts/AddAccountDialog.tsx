import { ArrowLeft, Calendar, Mail, X } from "lucide-react";
import { useState, type ReactNode } from "react";
import { insertAccount, insertOAuthImapAccount, setAccountSyncScope, type SyncScope } from "../../core/accounts/accounts";
import { errorMessage } from "../../core/errors/classifyError";
import { MICROSOFT_CLIENT_ID } from "../../core/oauth/oauthConfig";
import { runOAuthFlow, type OAuthUserInfo } from "../../core/oauth/oauthFlow";
import { getOAuthProvider } from "../../core/oauth/oauthProviders";
import { useT, type MessageKey } from "../../locales";
import {
  GOOGLE_SECRET_MISSING,
  getClientId,
  getClientSecret,
  signInWithGoogle,
} from "../../services/google/googleSignIn";
import { useAccountStore } from "../../stores/accountStore";
import { CalDavAccountDialog } from "./CalDavAccountDialog";
import { GoogleApiSetupDialog } from "./GoogleApiSetupDialog";
import { ImapAccountWizard } from "./ImapAccountWizard";
import { GoogleMark, Office365Logo } from "./providerMarks";
import { SyncScopePicker } from "./SyncScopePicker";
import { useV2ScopeClass } from "../useDarkUi";

export type AddAccountView = "select-provider" | "gmail" | "office365" | "imap" | "caldav";
export type SignInStatus = "idle" | "checking" | "authenticating" | "error";

/** A finished sign-in waiting for the sync-scope choice. */
export interface PendingSignIn {
  tokens: { access_token: string; refresh_token?: string | null; expires_in: number };
  userInfo: OAuthUserInfo;
}

export interface AddAccountDialogProps {
  /** Cancel or close in any view, including the sub-dialogs. */
  onClose(): void;
  /** Once, after the new account is stored and added last to the account store. */
  onSuccess(): void;
}

/** Thrown when there is nothing to sign in to Microsoft with. */
export const MICROSOFT_NOT_CONFIGURED = "Microsoft provider not configured";

// Texts that mean the Google client credentials are missing: the one the form was first meant
// for, and the one the Google sign-in really gives.
const GOOGLE_SETUP_SIGNALS = ["Client ID not configured", GOOGLE_SECRET_MISSING];

// Product names, the same in every language.
const OFFICE_365 = "Office 365";
const GOOGLE_GMAIL = "Google (Gmail)";
const IMAP_SMTP = "IMAP / SMTP";

const nowSeconds = () => Math.floor(Date.now() / 1000);

/** Office 365 rows need a name; the address's local part stands in when the sign-in gave none. */
function office365Name(info: OAuthUserInfo): string {
  return info.name || info.email.split("@")[0] || info.email;
}

/** Adds an account: Office 365 or Gmail signed in here, IMAP/SMTP and CalDAV through their dialogs. */
export function AddAccountDialog({ onClose, onSuccess }: AddAccountDialogProps) {
  const t = useT();
  const scopeClass = useV2ScopeClass();
  const addAccount = useAccountStore((s) => s.addAccount);
  const [view, setView] = useState<AddAccountView>("select-provider");
  const [status, setStatus] = useState<SignInStatus>("idle");
  const [error, setError] = useState<string | null>(null);
  const [showGoogleSetup, setShowGoogleSetup] = useState(false);
  const [pendingOffice365, setPendingOffice365] = useState<PendingSignIn | null>(null);
  const [pendingGmail, setPendingGmail] = useState<PendingSignIn | null>(null);

  const backToProviders = () => {
    setView("select-provider");
    setStatus("idle");
    setError(null);
  };
  const fail = (e: unknown) => {
    setError(errorMessage(e));
    setStatus("error");
  };

  const signInGmail = async () => {
    setStatus("checking");
    setError(null);
    try {
      const clientId = await getClientId();
      const clientSecret = await getClientSecret();
      // Without a client id there is nothing to sign in with: the user brings their own.
      if (!clientId) {
        setShowGoogleSetup(true);
        return;
      }
      setStatus("authenticating");
      const result = await signInWithGoogle(clientId, clientSecret);
      setPendingGmail(result);
      setStatus("idle");
    } catch (e) {
      console.error("Add account error:", e);
      const text = errorMessage(e);
      if (GOOGLE_SETUP_SIGNALS.some((signal) => text.includes(signal))) setShowGoogleSetup(true);
      else fail(e);
    }
  };

  const signInOffice365 = async () => {
    setStatus("authenticating");
    setError(null);
    try {
      const provider = getOAuthProvider("microsoft");
      // A build without the product's Microsoft registration cannot sign anyone in: saying so
      // at once beats a provider error page in the browser and a wait for the loopback deadline.
      if (!provider || !MICROSOFT_CLIENT_ID) throw new Error(MICROSOFT_NOT_CONFIGURED);
      const result = await runOAuthFlow(provider, MICROSOFT_CLIENT_ID);
      setPendingOffice365(result);
      setStatus("idle");
    } catch (e) {
      console.error("Office 365 OAuth error:", e);
      fail(e);
    }
  };

  const finalizeGmail = async (pending: PendingSignIn, scope: SyncScope) => {
    const { tokens, userInfo } = pending;
    const id = crypto.randomUUID();
    try {
      await insertAccount({
        id,
        email: userInfo.email,
        displayName: userInfo.name || null,
        avatarUrl: userInfo.picture || null,
        accessToken: tokens.access_token,
        refreshToken: tokens.refresh_token ?? "",
        tokenExpiresAt: nowSeconds() + tokens.expires_in,
        provider: "gmail_api",
        authMethod: "oauth",
      });
      await setAccountSyncScope(id, scope);
      addAccount({
        id,
        email: userInfo.email,
        displayName: userInfo.name || null,
        avatarUrl: userInfo.picture || null,
        isActive: true,
        provider: "gmail_api",
      });
      setPendingGmail(null);
      onSuccess();
    } catch (e) {
      console.error("Gmail finalize error:", e);
      setPendingGmail(null);
      fail(e);
    }
  };

  const finalizeOffice365 = async (pending: PendingSignIn, scope: SyncScope) => {
    const { tokens, userInfo } = pending;
    const id = crypto.randomUUID();
    const displayName = office365Name(userInfo);
    try {
      await insertOAuthImapAccount({
        id,
        email: userInfo.email,
        displayName,
        avatarUrl: null,
        accessToken: tokens.access_token,
        refreshToken: tokens.refresh_token ?? "",
        tokenExpiresAt: nowSeconds() + tokens.expires_in,
        provider: "office365_api",
        oauthProvider: "microsoft",
        oauthClientId: MICROSOFT_CLIENT_ID,
        oauthClientSecret: null,
        acceptInvalidCerts: false,
      });
      await setAccountSyncScope(id, scope);
      addAccount({ id, email: userInfo.email, displayName, avatarUrl: null, isActive: true, provider: "office365_api" });
      setPendingOffice365(null);
      onSuccess();
    } catch (e) {
      console.error("Office 365 finalize error:", e);
      setPendingOffice365(null);
      fail(e);
    }
  };

  const cancelScope = () => {
    setPendingOffice365(null);
    setPendingGmail(null);
    setStatus("idle");
  };

  // What is shown, first match wins.
  const pending = pendingOffice365 ?? pendingGmail;
  if (pending) {
    const finalize = pendingOffice365 ? finalizeOffice365 : finalizeGmail;
    return (
      <SyncScopePicker
        email={pending.userInfo.email}
        onConfirm={(scope) => void finalize(pending, scope)}
        onCancel={cancelScope}
      />
    );
  }
  if (showGoogleSetup) {
    return (
      <GoogleApiSetupDialog
        onComplete={() => {
          setShowGoogleSetup(false);
          setStatus("idle");
        }}
        onCancel={onClose}
      />
    );
  }
  if (view === "caldav") return <CalDavAccountDialog onClose={onClose} onSuccess={onSuccess} onBack={backToProviders} />;
  if (view === "imap") return <ImapAccountWizard onClose={onClose} onSuccess={onSuccess} onBack={backToProviders} />;

  const busy = status === "checking" || status === "authenticating";
  const cancel = (
    <button type="button" className="v2-btn v2-btn-ghost" onClick={onClose}>
      {t("enrwCa")}
    </button>
  );

  let title: string;
  let body: ReactNode;
  let foot: ReactNode;
  if (view === "gmail" || view === "office365") {
    const gmail = view === "gmail";
    title = t(gmail ? "OLb1zG" : "C8ibDW");
    body = (
      <>
        <p className="v2-addacc-lead">{t(gmail ? "gT3U8u" : "B8b7hL")}</p>
        {error !== null && (
          <div className="v2-addacc-error" role="alert">
            {error}
          </div>
        )}
        {status === "authenticating" && (
          <div className="v2-addacc-waiting" role="status">
            <span>{t(gmail ? "HK04j4" : "80brDg")}</span>
            <span className="v2-addacc-waiting-hint">{t(gmail ? "jNLfS6" : "LAPVx6")}</span>
          </div>
        )}
      </>
    );
    const label: MessageKey =
      status === "authenticating" ? "TYaUxT" : gmail ? (status === "checking" ? "XXix1J" : "sMpur5") : "gaHjJc";
    foot = (
      <>
        {cancel}
        <button
          type="button"
          className="v2-btn v2-btn-accent"
          disabled={busy}
          onClick={() => void (gmail ? signInGmail() : signInOffice365())}
        >
          {!gmail && <Office365Logo size={14} className="v2-addacc-btn-icon" />}
          {t(label)}
        </button>
      </>
    );
  } else {
    title = t("xbmaVq");
    const options: ReadonlyArray<{ to: AddAccountView; icon: ReactNode; label: string; description: MessageKey }> = [
      { to: "office365", icon: <Office365Logo size={28} />, label: OFFICE_365, description: "l0Gncc" },
      { to: "gmail", icon: <GoogleMark size={22} />, label: GOOGLE_GMAIL, description: "dHblIx" },
      { to: "imap", icon: <Mail size={20} aria-hidden />, label: IMAP_SMTP, description: "dkjNZb" },
      { to: "caldav", icon: <Calendar size={20} aria-hidden />, label: t("Nf0fG4"), description: "iAIEBy" },
    ];
    body = (
      <>
        <p className="v2-addacc-lead">{t("osrVCH")}</p>
        <div className="v2-addacc-options">
          {options.map((o) => (
            <button key={o.to} type="button" className="v2-addacc-option" onClick={() => setView(o.to)}>
              <span className="v2-addacc-icon">{o.icon}</span>
              <span className="v2-addacc-option-body">
                <span className="v2-addacc-option-label" style={{ display: "block" }}>
                  {o.label}
                </span>
                <span className="v2-addacc-option-desc" style={{ display: "block" }}>
                  {t(o.description)}
                </span>
              </span>
            </button>
          ))}
        </div>
      </>
    );
    foot = cancel;
  }

  // No Escape and no backdrop click: a sign-in may be under way, and only a button ends it.
  return (
    <div className={`v2-addacc-backdrop ${scopeClass}`}>
      <div className="v2-addacc-card" role="dialog" aria-modal="true" aria-labelledby="add-account-title">
        <div className="v2-addacc-head">
          {view !== "select-provider" && (
            <button type="button" className="v2-addacc-back" aria-label={t("ptauvs")} onClick={backToProviders}>
              <ArrowLeft size={16} aria-hidden />
            </button>
          )}
          <h2 id="add-account-title" className="v2-addacc-title" style={{ flex: 1 }}>
            {title}
          </h2>
          <button type="button" className="v2-addacc-back" aria-label={t("bc0dE7")} onClick={onClose}>
            <X size={16} aria-hidden />
          </button>
        </div>
        <div className="v2-addacc-body">{body}</div>
        <div className="v2-addacc-foot">{foot}</div>
      </div>
    </div>
  );
}

/** The same dialog under the name the main window mounts it by. */
export const AccountSetupDialog = AddAccountDialog;
export type AccountSetupDialogProps = AddAccountDialogProps;
