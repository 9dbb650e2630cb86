import {
  AlertTriangle,
  ArrowLeft,
  ArrowRight,
  CheckCircle2,
  Circle,
  KeyRound,
  Loader2,
  Mail,
  Send,
  Server,
  ShieldCheck,
  XCircle,
  type LucideIcon,
} from "lucide-react";
import { Fragment, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { insertImapAccount, insertOAuthImapAccount } from "../../core/accounts/accounts";
import { errorMessage } from "../../core/errors/classifyError";
import { runOAuthFlow } from "../../core/oauth/oauthFlow";
import { getOAuthProvider } from "../../core/oauth/oauthProviders";
import { Trans, useT, type MessageKey } from "../../locales";
import { useAccountStore } from "../../stores/accountStore";
import { testImapConnection, testSmtpConnection } from "../../sync/imap/imapCommands";
import { Button, joinClasses } from "../Button";
import { Modal } from "../Modal";
import {
  accountAddress,
  autoFilled,
  imapTestConfig,
  isOAuthMode,
  isSignedIn,
  isStepComplete,
  newImapAccountForm,
  smtpTestConfig,
  unencryptedServers,
  withPort,
  withSecurity,
  withTimeout,
  WIZARD_STEPS,
  type ImapAccountForm,
  type ServerSide,
  type WizardStep,
} from "./imapWizardForm";
import { detectServerSettings, type AuthMethod, type PresetOAuthProvider, type ServerSecurity } from "./mailServerPresets";
import { LabeledInput, type LabeledInputProps } from "./LabeledInput";
import { useV2ScopeClass } from "../useDarkUi";

export interface ImapAccountWizardProps {
  /** Closes the whole setup dialog. */
  onClose(): void;
  /** The account is stored and in the account store. */
  onSuccess(): void;
  /** Back to the provider list. */
  onBack(): void;
  /** How long each connection test may take; tests shorten it. */
  testTimeoutMs?: number;
}

export interface ConnectionTestState {
  state: "idle" | "testing" | "success" | "error";
  message?: string;
}

const IDLE: ConnectionTestState = { state: "idle" };
const TEST_TIMEOUT_MS = 30_000;

const STEP_LABELS: Record<WizardStep, { label: MessageKey; icon: LucideIcon }> = {
  basic: { label: "AeXO77", icon: Mail },
  imap: { label: "RAMaAx", icon: Server },
  smtp: { label: "O0Z2Xr", icon: Send },
  test: { label: "uSMfoN", icon: ShieldCheck },
};

// Product names, the same in every language.
const PROVIDER_NAMES: Record<PresetOAuthProvider, string> = { microsoft: "Microsoft", yahoo: "Yahoo" };

const LABEL = "block text-xs font-medium text-text-secondary mb-1";
const HINT = "mt-1 text-xs text-text-tertiary";

/** A labelled text input with an optional hint below it. */
function TextField({ hint, className, ...input }: LabeledInputProps & { id: string; label: string; hint?: string }) {
  return (
    <div className={className}>
      <LabeledInput {...input} />
      {hint && <p className={HINT}>{hint}</p>}
    </div>
  );
}

interface CheckFieldProps {
  id: string;
  checked: boolean;
  onChange(checked: boolean): void;
  children: ReactNode;
}

function CheckField({ id, checked, onChange, children }: CheckFieldProps) {
  return (
    <label className="flex items-center gap-2 text-sm text-text-primary">
      <input id={id} type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {children}
    </label>
  );
}

function Stepper({ current }: { current: WizardStep }) {
  const t = useT();
  const at = WIZARD_STEPS.indexOf(current);
  return (
    <ol className="flex items-center justify-center gap-2 mb-5" aria-label="Steps">
      {WIZARD_STEPS.map((step, i) => {
        const { label, icon: Icon } = STEP_LABELS[step];
        const reached = i <= at;
        return (
          <Fragment key={step}>
            {i > 0 && <li aria-hidden className={joinClasses("w-7 h-px", i <= at ? "bg-accent" : "bg-border-primary")} />}
            <li
              aria-current={i === at ? "step" : undefined}
              className={joinClasses(
                "flex items-center gap-1.5 px-2.5 py-1 rounded-full text-xs font-medium",
                i === at && "bg-accent/10",
                reached ? "text-accent" : "text-text-tertiary",
              )}
            >
              <Icon size={13} aria-hidden />
              {t(label)}
            </li>
          </Fragment>
        );
      })}
    </ol>
  );
}

function UnencryptedWarning({ confirmHint }: { confirmHint: boolean }) {
  const t = useT();
  return (
    <div role="alert" className="flex gap-2 p-3 text-xs rounded-md border border-warning/30 bg-warning/10 text-text-primary">
      <AlertTriangle size={14} className="shrink-0 mt-0.5 text-warning" aria-hidden />
      <div>
        <p>{t("8MlHzO")}</p>
        {confirmHint && <p className="mt-0.5 text-text-secondary">{t("BcMAF3")}</p>}
      </div>
    </div>
  );
}

function TestRow({ label, test }: { label: string; test: ConnectionTestState }) {
  const icon =
    test.state === "testing" ? (
      <Loader2 size={18} className="animate-spin text-accent" aria-hidden />
    ) : test.state === "success" ? (
      <CheckCircle2 size={18} className="text-success" aria-hidden />
    ) : test.state === "error" ? (
      <XCircle size={18} className="text-danger" aria-hidden />
    ) : (
      <Circle size={18} className="text-text-tertiary" aria-hidden />
    );
  return (
    <div className="flex items-start gap-3 p-3 rounded-md border border-border-primary" data-test-state={test.state}>
      <span className="mt-0.5">{icon}</span>
      <div className="min-w-0">
        <p className="text-sm font-medium text-text-primary">{label}</p>
        {test.message && (
          <p
            className={joinClasses(
              "mt-0.5 text-xs break-words",
              test.state === "error" ? "text-danger" : test.state === "success" ? "text-success" : "text-text-secondary",
            )}
          >
            {test.message}
          </p>
        )}
      </div>
    </div>
  );
}

/** The servers and credentials the unencrypted warning was confirmed for. */
const plainSignature = (f: ImapAccountForm) => JSON.stringify([f.imapHost, f.imapSecurity, f.smtpHost, f.smtpSecurity]);

/** Adds an IMAP/SMTP account: the address and credentials, both servers, then optional live tests. */
export function ImapAccountWizard({ onClose, onSuccess, onBack, testTimeoutMs = TEST_TIMEOUT_MS }: ImapAccountWizardProps) {
  const t = useT();
  const scopeClass = useV2ScopeClass();
  const [step, setStep] = useState<WizardStep>("basic");
  const [form, setForm] = useState(newImapAccountForm);
  const [imapTest, setImapTest] = useState<ConnectionTestState>(IDLE);
  const [smtpTest, setSmtpTest] = useState<ConnectionTestState>(IDLE);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [filled, setFilled] = useState(false);
  const [authMethods, setAuthMethods] = useState<AuthMethod[]>(["password"]);
  const [presetProvider, setPresetProvider] = useState<PresetOAuthProvider | null>(null);
  const [oauthBusy, setOauthBusy] = useState(false);
  const [oauthError, setOauthError] = useState<string | null>(null);
  // Which settings the user agreed to send in the clear; any change to them asks again.
  const [plainConfirmedFor, setPlainConfirmedFor] = useState<string | null>(null);
  const runRef = useRef(0);

  const update = (patch: Partial<ImapAccountForm>) => setForm((f) => ({ ...f, ...patch }));
  const oauth = isOAuthMode(form);
  const signedIn = isSignedIn(form);
  const providerId = form.oauthProvider ?? presetProvider;
  const providerName = providerId ? PROVIDER_NAMES[providerId] : t("aemBRq");
  const stepIndex = WIZARD_STEPS.indexOf(step);
  const complete = isStepComplete(step, form);
  const testing = imapTest.state === "testing" || smtpTest.state === "testing";
  const plainSides = unencryptedServers(form);
  const plainArmed = plainSides.length > 0 && plainConfirmedFor === plainSignature(form);

  const goNext = () => {
    const next = WIZARD_STEPS[stepIndex + 1];
    if (next && isStepComplete(step, form)) setStep(next);
  };
  const goBack = () => {
    const previous = WIZARD_STEPS[stepIndex - 1];
    if (previous) setStep(previous);
    else onBack();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "Enter" || step === "test" || !isStepComplete(step, form)) return;
    e.preventDefault();
    goNext();
  };

  const onEmailBlur = () => {
    if (filled) return;
    const detected = detectServerSettings(form.email);
    const next = autoFilled(form, detected);
    if (!next || !detected) return;
    setForm(next);
    setAuthMethods(detected.authMethods);
    setPresetProvider(detected.oauthProviderId ?? null);
    setFilled(true);
  };

  /** True once the user has been warned about sending credentials in the clear and clicked again. */
  const plainConfirmed = (): boolean => {
    if (plainSides.length === 0 || plainArmed) return true;
    setPlainConfirmedFor(plainSignature(form));
    return false;
  };

  const signIn = async (id: string) => {
    const provider = getOAuthProvider(id);
    if (!provider) {
      setOauthError(t("Ljjmqr", { providerId: id }));
      return;
    }
    const clientId = form.oauthClientId.trim();
    if (!clientId) {
      setOauthError(t("fcYwOf"));
      return;
    }
    setOauthBusy(true);
    setOauthError(null);
    try {
      const secret = form.oauthClientSecret.trim();
      const { tokens, userInfo } = await runOAuthFlow(provider, clientId, secret || null);
      setForm((f) => ({
        ...f,
        oauthAccessToken: tokens.access_token,
        oauthRefreshToken: tokens.refresh_token ?? null,
        oauthExpiresAt: Math.floor(Date.now() / 1000) + tokens.expires_in,
        oauthEmail: userInfo.email,
        email: userInfo.email || f.email,
        displayName: userInfo.name || f.displayName,
        oauthProvider: id as PresetOAuthProvider,
      }));
    } catch (e) {
      setOauthError(errorMessage(e));
    } finally {
      setOauthBusy(false);
    }
  };

  const runTests = async () => {
    if (!plainConfirmed()) return;
    const runId = ++runRef.current;
    // A late answer of an earlier run, or one that arrives after "Cancel", is dropped.
    const applyTo = (set: (s: ConnectionTestState) => void) => (s: ConnectionTestState) => {
      if (runRef.current === runId) set(s);
    };
    const failed = (e: unknown): ConnectionTestState => ({ state: "error", message: errorMessage(e) });
    const timedOut = t("b1CM35", { 0: testTimeoutMs / 1000 });
    setImapTest({ state: "testing" });
    setSmtpTest({ state: "testing" });
    await Promise.all([
      withTimeout(testImapConnection(imapTestConfig(form)), testTimeoutMs, timedOut)
        .then((message): ConnectionTestState => ({ state: "success", message }), failed)
        .then(applyTo(setImapTest)),
      withTimeout(testSmtpConnection(smtpTestConfig(form)), testTimeoutMs, timedOut)
        .then((r): ConnectionTestState => ({ state: r.success ? "success" : "error", message: r.message }), failed)
        .then(applyTo(setSmtpTest)),
    ]);
  };

  const cancelTests = () => {
    runRef.current += 1;
    const settle = (s: ConnectionTestState) => (s.state === "testing" ? IDLE : s);
    setImapTest(settle);
    setSmtpTest(settle);
  };

  const save = async () => {
    if (!plainConfirmed()) return;
    setSaving(true);
    setSaveError(null);
    const id = crypto.randomUUID();
    const email = accountAddress(form);
    const displayName = form.displayName.trim() || null;
    const account = {
      id,
      email,
      displayName,
      avatarUrl: null,
      imapHost: form.imapHost.trim(),
      imapPort: form.imapPort,
      imapSecurity: form.imapSecurity,
      smtpHost: form.smtpHost.trim(),
      smtpPort: form.smtpPort,
      smtpSecurity: form.smtpSecurity,
      imapUsername: form.imapUsername.trim() || null,
      acceptInvalidCerts: form.acceptInvalidCerts,
    };
    try {
      if (oauth) {
        await insertOAuthImapAccount({
          ...account,
          accessToken: form.oauthAccessToken ?? "",
          refreshToken: form.oauthRefreshToken ?? "",
          tokenExpiresAt: form.oauthExpiresAt ?? 0,
          oauthProvider: providerId ?? "",
          oauthClientId: form.oauthClientId.trim(),
          oauthClientSecret: form.oauthClientSecret.trim() || null,
        });
      } else {
        await insertImapAccount({
          ...account,
          authMethod: "password",
          password: form.password,
          // Without its own password, sending signs in with the IMAP one.
          smtpPassword: form.samePassword || !form.smtpPassword ? null : form.smtpPassword,
        });
      }
      useAccountStore.getState().addAccount({ id, email, displayName, avatarUrl: null, isActive: true, provider: "imap" });
      // Saving stays on: the setup dialog closes the wizard.
      onSuccess();
    } catch (e) {
      setSaveError(errorMessage(e));
      setSaving(false);
    }
  };

  const serverStep = (side: ServerSide) => {
    const imap = side === "imap";
    const host = imap ? form.imapHost : form.smtpHost;
    const port = imap ? form.imapPort : form.smtpPort;
    const security = imap ? form.imapSecurity : form.smtpSecurity;
    const plain = plainSides.includes(side);
    return (
      <div className="space-y-4">
        {oauth && <p className="p-3 text-xs rounded-md bg-accent/5 border border-accent/20 text-text-secondary">{t("bQb2ST")}</p>}
        <TextField
          id={`${side}-host`}
          label={t(imap ? "gpv1vy" : "pE339k")}
          autoFocus
          value={host}
          placeholder={imap ? "imap.example.com" : "smtp.example.com"}
          onChange={(e) => update(imap ? { imapHost: e.target.value } : { smtpHost: e.target.value })}
        />
        <div className="flex gap-3">
          <TextField
            id={`${side}-port`}
            label={t("hZ6znB")}
            className="w-28"
            type="number"
            min={0}
            max={65535}
            // A cleared field stays empty while the form holds 0.
            value={port === 0 ? "" : String(port)}
            onChange={(e) => setForm((f) => withPort(f, side, e.target.value))}
          />
          <div className="flex-1">
            <label htmlFor={`${side}-security`} className={LABEL}>
              {t("q1srUM")}
            </label>
            <select
              id={`${side}-security`}
              className="w-full px-3 py-1.5 text-sm rounded-md border border-border-primary bg-bg-primary text-text-primary focus:outline-none focus:border-accent"
              value={security}
              onChange={(e) => setForm((f) => withSecurity(f, side, e.target.value as ServerSecurity))}
            >
              <option value="ssl">SSL/TLS</option>
              <option value="starttls">STARTTLS</option>
              <option value="none">{t("EdQY6l")}</option>
            </select>
          </div>
        </div>
        {plain && <UnencryptedWarning confirmHint={false} />}
        {imap && (
          <div>
            <CheckField id="accept-invalid-certs" checked={form.acceptInvalidCerts} onChange={(v) => update({ acceptInvalidCerts: v })}>
              {t("CkClyE")}
            </CheckField>
            <p className={joinClasses(HINT, "ml-6")}>{t("yevymf")}</p>
          </div>
        )}
        {!imap && !oauth && (
          <>
            <CheckField id="smtp-same-password" checked={form.samePassword} onChange={(v) => update({ samePassword: v })}>
              {t("WmsZif")}
            </CheckField>
            {!form.samePassword && (
              <TextField
                id="smtp-password"
                label={t("lhtmcd")}
                type="password"
                value={form.smtpPassword}
                onChange={(e) => update({ smtpPassword: e.target.value })}
              />
            )}
          </>
        )}
      </div>
    );
  };

  const displayNameField = (id: string) => (
    <TextField
      id={id}
      label={t("A5tOHO")}
      value={form.displayName}
      placeholder={t("q8yluz")}
      onChange={(e) => update({ displayName: e.target.value })}
    />
  );

  const oauthPanel = () => {
    const hint: MessageKey | null = providerId === "microsoft" ? "xgZQ33" : providerId === "yahoo" ? "A0r0P2" : null;
    return (
      <div className="space-y-4">
        <TextField
          id="oauth-client-id"
          label={t("cQKPmJ")}
          value={form.oauthClientId}
          disabled={signedIn}
          placeholder={t("dcudIa", { providerName })}
          onChange={(e) => update({ oauthClientId: e.target.value })}
        />
        <TextField
          id="oauth-client-secret"
          label={t("wTrNe4")}
          type="password"
          value={form.oauthClientSecret}
          disabled={signedIn}
          placeholder={t("2cLqJ7")}
          onChange={(e) => update({ oauthClientSecret: e.target.value })}
        />
        {signedIn ? (
          <p className="p-3 text-sm rounded-md border border-success/30 bg-success/10 text-success">
            <Trans id="5iEe9P" values={{ 0: form.oauthEmail ?? accountAddress(form) }} components={{ 0: <strong /> }} />
          </p>
        ) : (
          <Button
            type="button"
            variant="primary"
            size="md"
            className="w-full"
            disabled={oauthBusy || !form.oauthClientId.trim()}
            icon={oauthBusy ? <Loader2 size={15} className="animate-spin" aria-hidden /> : <ShieldCheck size={15} aria-hidden />}
            onClick={() => {
              if (providerId) void signIn(providerId);
            }}
          >
            {oauthBusy ? t("JrFTcr") : t("v33kmH", { providerName })}
          </Button>
        )}
        {oauthError && (
          <p role="alert" className="p-3 text-xs rounded-md border border-danger/30 bg-danger/10 text-danger break-words">
            {oauthError}
          </p>
        )}
        <div className="text-xs text-text-tertiary space-y-1">
          <p>{t("GBdwgF", { providerName })}</p>
          {hint && (
            <p>
              <Trans id={hint} components={{ 0: <code className="font-mono text-accent" /> }} />
            </p>
          )}
        </div>
        {signedIn && displayNameField("imap-display-name-oauth")}
      </div>
    );
  };

  const basicStep = () => (
    <div className="space-y-4">
      <TextField
        id="imap-email"
        label={t("ATGYL1")}
        type="email"
        autoFocus
        value={form.email}
        disabled={oauth && signedIn}
        placeholder="you@example.com"
        onChange={(e) => update({ email: e.target.value })}
        onBlur={onEmailBlur}
      />
      {(authMethods.includes("oauth2") || oauth) && (
        <div>
          <p className={LABEL}>{t("TxT0ER")}</p>
          <div className="flex gap-2">
            {authMethods.includes("password") && (
              <AuthToggle active={!oauth} icon={KeyRound} onClick={() => update({ authMode: "password" })}>
                {t("8ZsakT")}
              </AuthToggle>
            )}
            <AuthToggle
              active={oauth}
              icon={ShieldCheck}
              onClick={() =>
                setForm((f) => ({ ...f, authMode: "oauth2", oauthProvider: presetProvider ?? f.oauthProvider }))
              }
            >
              OAuth2
            </AuthToggle>
          </div>
        </div>
      )}
      {oauth ? (
        oauthPanel()
      ) : (
        <>
          {displayNameField("imap-display-name")}
          <TextField
            id="imap-username"
            label={t("5ffD+c")}
            hint={t("Htah2N")}
            value={form.imapUsername}
            placeholder={t("482jrM")}
            onChange={(e) => update({ imapUsername: e.target.value })}
          />
          <TextField
            id="imap-password"
            label={t("8ZsakT")}
            hint={t("gM86XR")}
            type="password"
            value={form.password}
            placeholder={t("+/ch8z")}
            onChange={(e) => update({ password: e.target.value })}
          />
        </>
      )}
    </div>
  );

  const testStep = () => (
    <div className="space-y-3">
      <p className="text-sm text-text-secondary">{t("sDsT30")}</p>
      <TestRow label={t("b7NJ40")} test={imapTest} />
      <TestRow label={t("RTWf8B")} test={smtpTest} />
      {plainSides.length > 0 && <UnencryptedWarning confirmHint={plainArmed} />}
      <div className="flex gap-2" data-testid="connection-test-actions">
        {testing ? (
          <>
            <Button type="button" disabled icon={<Loader2 size={14} className="animate-spin" aria-hidden />}>
              {t("ZuV38b")}
            </Button>
            <Button type="button" onClick={cancelTests}>
              {t("enrwCa")}
            </Button>
          </>
        ) : (
          <Button type="button" variant="secondary" className="border border-border-primary" onClick={() => void runTests()}>
            {imapTest.state === "idle" && smtpTest.state === "idle" ? t("e2zZ3E") : t("EfV39U")}
          </Button>
        )}
      </div>
      {saveError && (
        <p role="alert" className="p-3 text-xs rounded-md border border-danger/30 bg-danger/10 text-danger break-words">
          {saveError}
        </p>
      )}
    </div>
  );

  const anyFailed = imapTest.state === "error" || smtpTest.state === "error";

  return (
    <Modal isOpen onClose={onClose} title={t("EXFx/6")} width="w-[34rem] max-w-[95vw]" dismissOnBackdrop={false}>
      <div className={joinClasses(scopeClass, "p-5")} onKeyDown={onKeyDown} data-wizard-step={step}>
        <Stepper current={step} />
        <div className="max-h-[60vh] overflow-y-auto px-0.5">
          {step === "basic" ? basicStep() : step === "imap" ? serverStep("imap") : step === "smtp" ? serverStep("smtp") : testStep()}
        </div>
        <div className="flex items-center justify-between mt-5 pt-4 border-t border-border-primary">
          <Button type="button" variant="ghost" icon={<ArrowLeft size={14} aria-hidden />} onClick={goBack}>
            {t("ptauvs")}
          </Button>
          <div className="flex gap-2">
            <Button type="button" variant="ghost" onClick={onClose}>
              {t("enrwCa")}
            </Button>
            {step === "test" ? (
              <Button type="button" variant="primary" disabled={testing || saving} onClick={() => void save()}>
                {saving ? t("Z4OdvO") : anyFailed ? t("kG0i0h") : t("xbmaVq")}
              </Button>
            ) : (
              <Button type="button" variant="primary" disabled={!complete} onClick={goNext}>
                {t("hXzOVo")}
                <ArrowRight size={14} aria-hidden />
              </Button>
            )}
          </div>
        </div>
      </div>
    </Modal>
  );
}

interface AuthToggleProps {
  active: boolean;
  icon: LucideIcon;
  onClick(): void;
  children: ReactNode;
}

function AuthToggle({ active, icon: Icon, onClick, children }: AuthToggleProps) {
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={onClick}
      className={joinClasses(
        "flex-1 flex items-center justify-center gap-1.5 px-3 py-2 text-sm rounded-md border",
        active ? "border-accent bg-accent/10 text-accent" : "border-border-primary text-text-secondary hover:bg-bg-hover",
      )}
    >
      <Icon size={14} aria-hidden />
      {children}
    </button>
  );
}
