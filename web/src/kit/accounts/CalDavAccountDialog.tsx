import { AlertTriangle, Calendar, CheckCircle2, Loader2, XCircle } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { insertCalDavAccount } from "../../core/accounts/accounts";
import { useT } from "../../locales";
import { useAccountStore } from "../../stores/accountStore";
import { Button } from "../Button";
import { Modal } from "../Modal";
import {
  discoverCalDav,
  sendsPasswordUnencrypted,
  testCalDavConnection,
  type CalDavTestResult,
} from "./caldavDiscovery";
import { LabeledInput } from "./LabeledInput";
import { useV2ScopeClass } from "../useDarkUi";

export type CalDavDialogStep = "basic" | "server" | "test" | "done";

export interface CalDavAccountDialogProps {
  onClose(): void;
  onSuccess(): void;
  /** Back to the list of ways to add an account. */
  onBack(): void;
}

/** Adds a calendar-only account on a CalDAV server: find the server, log in, store the account. */
export function CalDavAccountDialog({ onClose, onSuccess, onBack }: CalDavAccountDialogProps) {
  const t = useT();
  const scope = useV2ScopeClass();
  const [step, setStep] = useState<CalDavDialogStep>("basic");
  const [email, setEmail] = useState("");
  const [displayName, setDisplayName] = useState("");
  const [serverUrl, setServerUrl] = useState("");
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [providerName, setProviderName] = useState<string | null>(null);
  const [needsAppPassword, setNeedsAppPassword] = useState(false);
  const [discovering, setDiscovering] = useState(false);
  const [testing, setTesting] = useState(false);
  const [testResult, setTestResult] = useState<CalDavTestResult | null>(null);
  const [calendarCount, setCalendarCount] = useState(0);
  const [creating, setCreating] = useState(false);
  // The URL the clear-text warning was shown for: the next press of "Test & Connect" goes ahead.
  const [warnedUrl, setWarnedUrl] = useState<string | null>(null);

  // Each discovery and test takes a new number; an answer whose number is no longer the latest
  // (the user went back, or the dialog closed) is dropped.
  const run = useRef(0);
  useEffect(
    () => () => {
      run.current++;
    },
    [],
  );

  const next = async () => {
    if (!email.trim() || discovering) return;
    const mine = ++run.current;
    setUsername(email);
    setDiscovering(true);
    const found = await discoverCalDav(email);
    if (mine !== run.current) return;
    setDiscovering(false);
    if (found.caldavUrl) setServerUrl(found.caldavUrl);
    setProviderName(found.providerName);
    setNeedsAppPassword(found.needsAppPassword);
    setStep("server");
  };

  const runTest = async () => {
    const mine = ++run.current;
    setStep("test");
    setTesting(true);
    setTestResult(null);
    const result = await testCalDavConnection(serverUrl, username, password);
    if (mine !== run.current) return;
    setTestResult(result);
    setCalendarCount(result.calendarCount);
    setTesting(false);
  };

  const testAndConnect = () => {
    if (!serverUrl || !password) return;
    if (sendsPasswordUnencrypted(serverUrl) && warnedUrl !== serverUrl) {
      setWarnedUrl(serverUrl);
      return;
    }
    void runTest();
  };

  const addAccount = async () => {
    setCreating(true);
    const id = crypto.randomUUID();
    const name = displayName ? displayName : null;
    try {
      await insertCalDavAccount({
        id,
        email,
        displayName: name,
        caldavUrl: serverUrl,
        caldavUsername: username,
        caldavPassword: password,
      });
      useAccountStore.getState().addAccount({ id, email, displayName: name, avatarUrl: null, isActive: true, provider: "caldav" });
      setStep("done");
    } catch (e) {
      console.error("Failed to create CalDAV account:", e);
      setTestResult({ success: false, message: "Failed to save account", calendarCount: 0 });
    } finally {
      setCreating(false);
    }
  };

  const backToServer = () => {
    run.current++;
    setTesting(false);
    setTestResult(null);
    setStep("server");
  };

  // The forms give Enter its meaning; the browser's own checks of the email and url fields stay
  // off, since the buttons' rules alone decide what may go on.
  return (
    <Modal isOpen onClose={onClose} title="Add CalDAV Calendar" width="w-[28rem]" panelClassName={scope}>
      <div className="p-4 text-sm text-text-primary">
        {step === "basic" && (
          <form
            noValidate
            className="space-y-4"
            onSubmit={(e) => {
              e.preventDefault();
              void next();
            }}
          >
            <div className="flex items-center gap-3">
              <div className="flex items-center justify-center w-10 h-10 rounded-lg bg-accent/10 text-accent">
                <Calendar size={20} aria-hidden />
              </div>
              <div>
                <h3 className="font-semibold">CalDAV Calendar Account</h3>
                <p className="text-xs text-text-secondary">Connect to iCloud, Fastmail, Nextcloud, or any CalDAV server</p>
              </div>
            </div>
            <LabeledInput
              label="Email"
              type="email"
              size="md"
              autoFocus
              placeholder="you@example.com"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
            <LabeledInput
              label="Display Name (optional)"
              size="md"
              placeholder="My Calendar"
              value={displayName}
              onChange={(e) => setDisplayName(e.target.value)}
            />
            <div className="flex justify-between pt-1">
              <Button type="button" variant="secondary" onClick={onBack}>
                Back
              </Button>
              <Button
                type="submit"
                variant="primary"
                disabled={!email.trim() || discovering}
                aria-busy={discovering}
                icon={discovering ? <Loader2 size={14} className="animate-spin" aria-hidden /> : undefined}
              >
                Next
              </Button>
            </div>
          </form>
        )}

        {step === "server" && (
          <form
            noValidate
            className="space-y-4"
            onSubmit={(e) => {
              e.preventDefault();
              testAndConnect();
            }}
          >
            {providerName && <p className="text-xs font-medium text-accent">Detected: {providerName}</p>}
            {needsAppPassword && (
              <div className="flex gap-2 p-3 text-xs rounded-md border border-warning/30 bg-warning/10 text-text-primary">
                <AlertTriangle size={14} className="shrink-0 mt-0.5 text-warning" aria-hidden />
                <span>This provider requires an app-specific password. Generate one in your provider&apos;s security settings.</span>
              </div>
            )}
            <LabeledInput
              label="CalDAV Server URL"
              type="url"
              size="md"
              placeholder="https://caldav.example.com/"
              value={serverUrl}
              onChange={(e) => setServerUrl(e.target.value)}
            />
            <LabeledInput
              label="Username"
              size="md"
              placeholder="you@example.com"
              value={username}
              onChange={(e) => setUsername(e.target.value)}
            />
            <LabeledInput
              label={needsAppPassword ? "App Password" : "Password"}
              type="password"
              size="md"
              placeholder={needsAppPassword ? "App-specific password" : "Password"}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
            {warnedUrl === serverUrl && (
              <div role="alert" className="flex gap-2 p-3 text-xs rounded-md border border-warning/30 bg-warning/10">
                <AlertTriangle size={14} className="shrink-0 mt-0.5 text-warning" aria-hidden />
                <div>
                  <p>{t("8MlHzO")}</p>
                  <p className="mt-0.5 text-text-secondary">{t("BcMAF3")}</p>
                </div>
              </div>
            )}
            <div className="flex justify-between pt-1">
              <Button type="button" variant="secondary" onClick={() => setStep("basic")}>
                Back
              </Button>
              <Button type="submit" variant="primary" disabled={!serverUrl || !password}>
                Test &amp; Connect
              </Button>
            </div>
          </form>
        )}

        {step === "test" && (
          <div className="space-y-4">
            <div className="flex flex-col items-center gap-2 py-4 text-center">
              {testing ? (
                <>
                  <Loader2 size={28} className="animate-spin text-accent" aria-hidden />
                  <p className="text-text-secondary">Testing connection...</p>
                </>
              ) : testResult?.success ? (
                <>
                  <CheckCircle2 size={28} className="text-success" aria-hidden />
                  <p>{testResult.message}</p>
                  {calendarCount > 0 && (
                    <p className="text-xs text-text-secondary">{t("caldav.foundCalendars", { calendarCount })}</p>
                  )}
                </>
              ) : (
                <>
                  <XCircle size={28} className="text-danger" aria-hidden />
                  <p className="font-medium">Connection failed</p>
                  {testResult && <p className="text-xs text-text-secondary break-words">{testResult.message}</p>}
                </>
              )}
            </div>
            <div className="flex justify-between">
              <Button type="button" variant="secondary" onClick={backToServer}>
                Back
              </Button>
              {testResult?.success ? (
                <Button type="button" variant="primary" disabled={creating} onClick={() => void addAccount()}>
                  {creating ? "Creating..." : "Add Account"}
                </Button>
              ) : (
                !testing && (
                  <Button type="button" variant="primary" onClick={() => void runTest()}>
                    Retry
                  </Button>
                )
              )}
            </div>
          </div>
        )}

        {step === "done" && (
          <div className="flex flex-col items-center gap-2 py-4 text-center">
            <CheckCircle2 size={32} className="text-success" aria-hidden />
            <p className="font-semibold">CalDAV account added!</p>
            <p className="text-xs text-text-secondary">Your calendars will sync automatically.</p>
            <Button type="button" variant="primary" className="mt-2" onClick={onSuccess}>
              Done
            </Button>
          </div>
        )}
      </div>
    </Modal>
  );
}
