import { Archive, CircleAlert, CircleCheck, Info, LoaderCircle, RotateCw, X } from "lucide-react";
import { useEffect, useState, useSyncExternalStore, type MouseEvent } from "react";
import { toastHub, type Toast } from "../../core/toastHub";
import { useT } from "../../locales";
import { Avatar } from "../shared/Avatar";

/** How long a toast stays when it names no lifetime of its own. */
export const DEFAULT_TOAST_MS = 6000;
/** The exit animation runs in this last stretch of a toast's life. */
export const TOAST_LEAVE_MS = 200;

// Browsers keep timer delays in a signed 32-bit number: anything longer fires at once, so a toast
// meant to stay "for ever" would vanish immediately. Such a toast simply has no timers.
const LONGEST_TIMER_MS = 0x7fffffff;

/** The window's toasts, oldest first, in the bottom-right corner; nothing while there are none. */
export function ToastStack() {
  const toasts = useSyncExternalStore(toastHub.subscribe, toastHub.snapshot, toastHub.snapshot);
  if (toasts.length === 0) return null;
  return (
    <div className="v2-toast-stack" aria-live="polite" aria-atomic="false">
      {toasts.map((toast) => (
        <ToastItem key={toast.id} toast={toast} />
      ))}
    </div>
  );
}

export interface ToastViewProps {
  toast: Toast;
  /** In its exit animation. */
  leaving: boolean;
  onDismiss: () => void;
}

/** One toast with its lifetime: the exit class shortly before the end, then dismissal. */
export function ToastItem({ toast }: { toast: Toast }) {
  const [leaving, setLeaving] = useState(false);
  const { id, kind } = toast;
  const lifetime = toast.durationMs ?? DEFAULT_TOAST_MS;

  useEffect(() => {
    setLeaving(false);
    if (kind === "update" || !(lifetime <= LONGEST_TIMER_MS)) return;
    const leave = setTimeout(() => setLeaving(true), Math.max(0, lifetime - TOAST_LEAVE_MS));
    const end = setTimeout(() => toastHub.dismiss(id), lifetime);
    return () => {
      clearTimeout(leave);
      clearTimeout(end);
    };
  }, [id, lifetime, kind]);

  const dismiss = () => toastHub.dismiss(id);
  if (kind === "mail") return <MailToast toast={toast} leaving={leaving} onDismiss={dismiss} />;
  if (kind === "update") return <UpdateToast toast={toast} />;
  return <SystemToast toast={toast} leaving={leaving} onDismiss={dismiss} />;
}

const withLeaving = (base: string, leaving: boolean) => (leaving ? `${base} is-leaving` : base);

/** New mail: a click opens the conversation; the buttons act without opening it. */
export function MailToast({ toast, leaving, onDismiss }: ToastViewProps) {
  const t = useT();
  const onClick = () => {
    toast.onClick?.();
    onDismiss();
  };
  // The buttons sit inside the clickable toast; their clicks must not open the conversation.
  const button = (action: () => void) => (e: MouseEvent) => {
    e.stopPropagation();
    action();
  };
  return (
    <div className={withLeaving("v2-toast v2-toast-mail", leaving)} role="status" onClick={onClick}>
      <Avatar email={toast.fromAddress ?? ""} name={toast.title} accountId={toast.accountId} size="sm" />
      <div className="v2-toast-body">
        <div className="v2-toast-sender">{toast.title}</div>
        <div className="v2-toast-subject">{toast.body}</div>
      </div>
      <div className="v2-toast-actions">
        {toast.onArchive && (
          <button
            type="button"
            className="v2-toast-action"
            title={t("YDW384")}
            aria-label={t("YDW384")}
            onClick={button(() => {
              toast.onArchive?.();
              onDismiss();
            })}
          >
            <Archive size={14} aria-hidden />
          </button>
        )}
        <button type="button" className="v2-toast-action" aria-label={t("bc0dE7")} onClick={button(onDismiss)}>
          <X size={14} aria-hidden />
        </button>
      </div>
    </div>
  );
}

/** Success, information and error notices. */
export function SystemToast({ toast, leaving, onDismiss }: ToastViewProps) {
  const t = useT();
  const { kind, onClick } = toast;
  const Icon = kind === "error" ? CircleAlert : kind === "success" ? CircleCheck : Info;
  const tone = kind === "error" || kind === "success" ? kind : "info";
  return (
    <div
      className={withLeaving("v2-toast v2-toast-system", leaving)}
      data-kind={tone}
      role={kind === "error" ? "alert" : "status"}
    >
      <div className={onClick ? "v2-toast-text is-clickable" : "v2-toast-text"} onClick={onClick}>
        <Icon className="v2-toast-icon" size={16} aria-hidden />
        <div className="v2-toast-body">
          <div className="v2-toast-sender">{toast.title}</div>
          {toast.body && (
            <div className={kind === "error" ? "v2-toast-subject is-wrapping" : "v2-toast-subject"}>{toast.body}</div>
          )}
        </div>
      </div>
      <button type="button" className="v2-toast-action" aria-label={t("bc0dE7")} onClick={onDismiss}>
        <X size={14} aria-hidden />
      </button>
    </div>
  );
}

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/** The offer of an update: sticky, and a click installs it and restarts. */
export function UpdateToast({ toast }: { toast: Toast }) {
  const t = useT();
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const version = toast.updateVersion ?? "";

  const onClick = async () => {
    if (installing) return;
    setError(null);
    setInstalling(true);
    try {
      // A restart that throws before it returns a promise is a failed install all the same.
      await Promise.resolve().then(() => toast.onRestart?.());
    } catch (e) {
      setError(messageOf(e));
      setInstalling(false);
    }
  };

  const title = installing ? t("65NVoT", { version }) : error !== null ? t("-tYm0K") : t("QmF0ci", { version });
  return (
    <div
      className="v2-toast v2-toast-system"
      data-kind="update"
      role="status"
      aria-live="polite"
      title={installing ? t("27oJL3") : t("2PlDP3")}
      onClick={() => void onClick()}
    >
      <div className="v2-toast-text is-clickable">
        {installing ? (
          <LoaderCircle className="v2-toast-icon is-spinning" size={16} aria-hidden />
        ) : (
          <RotateCw className="v2-toast-icon" size={16} aria-hidden />
        )}
        <div className="v2-toast-body">
          <div className="v2-toast-sender">{title}</div>
          {error !== null ? (
            <div className="v2-toast-subject is-wrapping is-error">{t("c3ubMZ", { error })}</div>
          ) : (
            !installing && <div className="v2-toast-subject">{t("uwLxrS")}</div>
          )}
        </div>
      </div>
    </div>
  );
}
