import { MailMinus } from "lucide-react";
import { useEffect, useImperativeHandle, useRef, useState, type Ref } from "react";
import { Trans, useT } from "../../../locales";

/** What the keyboard may ask of the chip. */
export interface UnsubscribeConfirmHandle {
  /** Shows the question with the confirm button focused; only that button sends anything. */
  ask(): void;
}

export interface UnsubscribeConfirmProps {
  ref?: Ref<UnsubscribeConfirmHandle>;
  /** The sender address shown in the question and the done text. */
  target: string;
  /** Sends the unsubscribe request; a rejection is shown and the chip returns to its start. */
  onConfirm(): Promise<unknown> | void;
}

type Step = "idle" | "confirm" | "sending" | "done";

const reasonOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/**
 * A message card's unsubscribe chip: a press asks first, and "sent" is claimed only once the
 * request went through.
 */
export function UnsubscribeConfirm({ ref, target, onConfirm }: UnsubscribeConfirmProps) {
  const t = useT();
  const [step, setStep] = useState<Step>("idle");
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Asked from the keyboard, the question takes the focus so that the answer is one key away.
  const confirmButton = useRef<HTMLButtonElement | null>(null);
  const focusConfirm = useRef(false);
  useImperativeHandle(ref, () => ({
    ask: () => {
      if (step === "confirm") {
        confirmButton.current?.focus();
      } else if (step === "idle") {
        setError(null);
        focusConfirm.current = true;
        setStep("confirm");
      }
    },
  }));
  useEffect(() => {
    if (step !== "confirm" || !focusConfirm.current) return;
    focusConfirm.current = false;
    confirmButton.current?.focus();
  });

  const confirm = async () => {
    if (step !== "confirm") return;
    setStep("sending");
    setError(null);
    try {
      await onConfirm();
      if (mounted.current) setStep("done");
    } catch (e) {
      if (!mounted.current) return;
      setError(reasonOf(e));
      setStep("idle");
    }
  };

  if (step === "done") {
    return (
      <span className="v2-unsub-done">
        <Trans id="kKggrQ" values={{ target }} components={{ 0: <b /> }} />
      </span>
    );
  }
  if (step === "confirm" || step === "sending") {
    const busy = step === "sending";
    return (
      <span className="v2-unsub-confirm" aria-busy={busy || undefined}>
        <span className="v2-unsub-question">
          <Trans id="HqaSuo" values={{ target }} components={{ 0: <b /> }} />
        </span>
        <button
          ref={confirmButton}
          type="button"
          className="v2-btn v2-btn-outline"
          disabled={busy}
          onClick={() => void confirm()}
        >
          {t("L5jYl_")}
        </button>
        <button type="button" className="v2-btn v2-btn-ghost" disabled={busy} onClick={() => setStep("idle")}>
          {t("enrwCa")}
        </button>
      </span>
    );
  }
  return (
    <span className="v2-unsub">
      <button
        type="button"
        className="v2-chip"
        title={t("6fQnWG")}
        onClick={() => {
          setError(null);
          setStep("confirm");
        }}
      >
        <MailMinus size={12} aria-hidden />
        {t("lqZwtH")}
      </button>
      {error !== null && (
        <span className="v2-unsub-error" role="alert">
          {t("composerControls.unsubscribeFailed", { 0: error })}
        </span>
      )}
    </span>
  );
}
