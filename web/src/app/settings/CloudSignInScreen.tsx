import { ArrowRight, ExternalLink, LoaderCircle } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { openUrl } from "../../host/opener";
import { Trans, useT } from "../../locales";
import type { CloudUser } from "../../services/cloud/accountApi";
import { checkCloudEmail, sendCloudCode, verifyCloudCode } from "../../services/cloud/accountApi";
import { cloudTermsUrl } from "../../services/cloud/cloudConfig";
import { STACKING } from "../frame/styles";

export type { CloudUser } from "../../services/cloud/accountApi";

export interface CloudSignInScreenProps {
  onComplete(user: CloudUser): void;
}

type Step = "email" | "terms" | "code" | "done";

/** The service is the judge of an address; this only keeps an obvious slip from a round trip. */
export const plausibleAddress = (email: string): boolean => email.includes("@") && email.includes(".");

/** What a code field keeps of any edit or paste: its digits, at most six. */
export const codeDigits = (text: string): string => text.replace(/\D/g, "").slice(0, 6);

const CODE_FOCUS_DELAY_MS = 100;

// A call that could not be made says so in the engine's words ("Failed to fetch"), which tell the
// user nothing: it gets the screen's own text. The service's refusals keep theirs.
const textOf = (err: unknown): string =>
  err instanceof TypeError ? "" : err instanceof Error ? err.message : typeof err === "string" ? err : "";

/** Signs in to (or creates) the cloud account with a code mailed to the address; covers the window until done. */
export function CloudSignInScreen({ onComplete }: CloudSignInScreenProps) {
  const t = useT();
  const [step, setStep] = useState<Step>("email");
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [accepted, setAccepted] = useState(false);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [returning, setReturning] = useState(false);
  const emailRef = useRef<HTMLInputElement>(null);
  const codeRef = useRef<HTMLInputElement>(null);
  const live = useRef(true);
  useEffect(() => {
    emailRef.current?.focus();
    return () => void (live.current = false);
  }, []);

  // From the commit that shows the code step, not from the request's end: a render that takes
  // longer than the delay (the frame behind drawing on a loaded machine) left no field to focus.
  useEffect(() => {
    if (step !== "code") return;
    const timer = setTimeout(() => codeRef.current?.focus(), CODE_FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [step]);

  /** Runs one request with the busy flag; a failure shows its text or `fallback`. */
  const attempt = async (run: () => Promise<void>, fallback: string, onFail?: () => void) => {
    setError("");
    setBusy(true);
    try {
      await run();
    } catch (err) {
      if (!live.current) return;
      setError(textOf(err) || fallback);
      onFail?.();
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const onContinue = (e: FormEvent) => {
    e.preventDefault();
    if (!plausibleAddress(email)) return;
    void attempt(async () => {
      // Sent as typed: the service owns what an address may look like.
      const exists = await checkCloudEmail(email);
      setReturning(exists);
      if (!exists) {
        setStep("terms");
        return;
      }
      await sendCloudCode(email);
      setStep("code");
    }, t("signIn.failed"));
  };

  const onCreate = () => {
    if (!accepted) return;
    void attempt(async () => {
      await sendCloudCode(email);
      setStep("code");
    }, t("signIn.failed"));
  };

  const verify = (digits: string) =>
    void attempt(
      async () => {
        const user = await verifyCloudCode(email, digits);
        setStep("done");
        onComplete(user);
      },
      t("signIn.failed"),
      () => {
        setCode("");
        codeRef.current?.focus();
      },
    );

  const onCode = (text: string) => {
    const digits = codeDigits(text);
    setCode(digits);
    if (digits.length === 6) verify(digits);
  };

  const onSendAgain = () => void attempt(() => sendCloudCode(email), t("signIn.resendFailed"));

  const steps: Step[] = returning ? ["email", "code"] : ["email", "terms", "code"];
  const position = steps.indexOf(step);
  const subtitle = {
    email: t("signIn.subtitle.email"),
    terms: t("signIn.subtitle.terms"),
    code: returning ? t("signIn.subtitle.welcomeBack") : t("signIn.subtitle.code"),
    done: t("signIn.subtitle.done"),
  }[step];
  const termsUrl = cloudTermsUrl();
  const bold = <strong style={{ color: "var(--v2-text)" }} />;

  return (
    <div
      className="v2-signin"
      style={{
        position: "fixed",
        inset: 0,
        zIndex: STACKING.cloudSignIn,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        background: "var(--v2-bg, #faf6f1)",
        color: "var(--v2-text)",
        fontFamily: "Inter, system-ui, sans-serif",
        padding: 24,
      }}
    >
      <div style={{ width: "100%", maxWidth: 400, display: "flex", flexDirection: "column", alignItems: "center", gap: 12 }}>
        <h1 style={{ fontSize: 28, fontWeight: 600, margin: 0 }}>Dariv</h1>
        <div style={{ fontSize: 14, color: "var(--v2-text-muted)" }}>{subtitle}</div>
        <div style={{ display: "flex", gap: 8, margin: "4px 0 8px" }} aria-hidden>
          {steps.map((s, i) => (
            <span
              key={s}
              data-step-bar={s}
              data-filled={step === "done" || i <= position ? "true" : "false"}
              style={{
                width: 32,
                height: 3,
                borderRadius: 2,
                background: step === "done" || i <= position ? "var(--v2-accent)" : "var(--v2-line)",
                transition: "background-color 0.3s",
              }}
            />
          ))}
        </div>
        <div
          style={{
            width: "100%",
            boxSizing: "border-box",
            background: "var(--v2-bg-elevated)",
            border: "1px solid var(--v2-line)",
            borderRadius: 12,
            padding: 24,
          }}
        >
          {step === "email" && (
            <form onSubmit={onContinue} style={{ display: "flex", flexDirection: "column", gap: 12 }}>
              <label htmlFor="onboard-email" style={{ fontSize: 13, fontWeight: 500 }}>
                {t("signIn.emailLabel")}
              </label>
              <input
                id="onboard-email"
                ref={emailRef}
                className="v2-input"
                type="email"
                autoComplete="email"
                placeholder={t("signIn.emailPlaceholder")}
                value={email}
                onChange={(e) => setEmail(e.target.value)}
                style={{ height: 38 }}
              />
              <button
                type="submit"
                className="v2-btn v2-btn-accent"
                disabled={!plausibleAddress(email)}
                style={{ width: "100%", justifyContent: "center", height: 38, opacity: plausibleAddress(email) ? 1 : 0.5 }}
              >
                {t("TzRx7M")}
                <ArrowRight size={16} aria-hidden />
              </button>
            </form>
          )}
          {step === "terms" && (
            <div style={{ display: "flex", flexDirection: "column", gap: 14, fontSize: 14 }}>
              <p style={{ margin: 0, color: "var(--v2-text-muted)" }}>
                <Trans id="signIn.termsSendTo" values={{ email }} components={{ 0: bold }} />
              </p>
              <div style={{ display: "flex", gap: 10, alignItems: "flex-start", padding: 12, border: "1px solid var(--v2-line)", borderRadius: 8 }}>
                <input id="accept-terms" type="checkbox" checked={accepted} onChange={(e) => setAccepted(e.target.checked)} />
                <label htmlFor="accept-terms">
                  <Trans
                    id="signIn.termsAgree"
                    components={{
                      0: termsUrl ? (
                        <a
                          href={termsUrl}
                          onClick={(e) => {
                            e.preventDefault();
                            void openUrl(termsUrl).catch((err: unknown) => console.warn("[signIn] openUrl failed:", err));
                          }}
                          style={{ color: "var(--v2-accent)" }}
                        />
                      ) : (
                        <span />
                      ),
                      1: <ExternalLink size={12} aria-hidden style={{ verticalAlign: "-1px" }} />,
                    }}
                  />
                </label>
              </div>
              <div style={{ display: "flex", justifyContent: "space-between", gap: 8 }}>
                <button type="button" className="v2-btn v2-btn-ghost" onClick={() => setStep("email")}>
                  {t("ptauvs")}
                </button>
                <button type="button" className="v2-btn v2-btn-accent" disabled={!accepted || busy} onClick={onCreate}>
                  {busy ? (
                    <>
                      <LoaderCircle size={14} className="v2-reauth-spin" aria-hidden />
                      {t("signIn.creating")}
                    </>
                  ) : (
                    t("signIn.create")
                  )}
                </button>
              </div>
            </div>
          )}
          {step === "code" && (
            <div style={{ display: "flex", flexDirection: "column", gap: 14, fontSize: 14 }}>
              <p style={{ margin: 0, color: "var(--v2-text-muted)" }}>
                <Trans id="signIn.codeSentTo" values={{ email }} components={{ 0: bold }} />
              </p>
              <input
                ref={codeRef}
                className="v2-input"
                type="text"
                inputMode="numeric"
                autoComplete="one-time-code"
                placeholder="000000"
                aria-label={t("signIn.subtitle.code")}
                value={code}
                onChange={(e) => onCode(e.target.value)}
                style={{ fontSize: 28, textAlign: "center", letterSpacing: "0.3em", height: 52 }}
              />
              {busy && (
                <div style={{ display: "flex", alignItems: "center", gap: 8, justifyContent: "center", color: "var(--v2-text-muted)" }}>
                  <LoaderCircle size={14} className="v2-reauth-spin" aria-hidden />
                  {t("signIn.verifying")}
                </div>
              )}
              <div style={{ display: "flex", justifyContent: "space-between" }}>
                <button
                  type="button"
                  className="v2-btn v2-btn-ghost"
                  onClick={() => {
                    setStep("email");
                    setCode("");
                    setError("");
                  }}
                >
                  {t("signIn.changeEmail")}
                </button>
                <button
                  type="button"
                  className="v2-btn v2-btn-ghost"
                  disabled={busy}
                  onClick={onSendAgain}
                  style={{ color: "var(--v2-accent)", opacity: busy ? 0.5 : 1 }}
                >
                  {t("signIn.sendAgain")}
                </button>
              </div>
            </div>
          )}
          {error && (
            <div
              role="alert"
              style={{
                marginTop: 14,
                padding: "10px 12px",
                borderRadius: 8,
                fontSize: 13,
                background: "rgba(220, 38, 38, 0.08)",
                border: "1px solid rgba(220, 38, 38, 0.3)",
                color: "#b91c1c",
              }}
            >
              {error}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
