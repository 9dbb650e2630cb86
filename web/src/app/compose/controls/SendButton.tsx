import { AlarmClock, Archive, CalendarClock, ChevronDown, Send, type LucideIcon } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useT, type MessageKey } from "../../../locales";
import { usePressOutside } from "../../shared/usePressOutside";

export type SendMode = "send" | "send-archive" | "send-snooze";

export interface SendModeEntry {
  mode: SendMode;
  labelId: MessageKey;
  /** The key the composers bind to this mode, as shown in the menu. */
  keyHint: string;
  Icon: LucideIcon;
}

export const SEND_MODES: readonly SendModeEntry[] = [
  { mode: "send", labelId: "VuiYMW", keyHint: "Ctrl+Enter", Icon: Send },
  { mode: "send-archive", labelId: "9ByY6S", keyHint: "Ctrl+E", Icon: Archive },
  { mode: "send-snooze", labelId: "PK4Psw", keyHint: "Ctrl+H", Icon: AlarmClock },
];

export interface SendButtonProps {
  disabled: boolean;
  /** The pending scheduled time's label, or null to send at once. */
  scheduleLabel: string | null;
  onSend(mode: SendMode): void;
}

/** The composers' split send button: send at once, or pick a send mode from the menu above it. */
export function SendButton({ disabled, scheduleLabel, onSend }: SendButtonProps) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  usePressOutside(root, open, close);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [open]);

  const MainIcon = scheduleLabel ? CalendarClock : Send;
  return (
    <div ref={root} className={`v2-send-split${disabled ? " is-disabled" : ""}`}>
      <button
        type="button"
        className="v2-send-main"
        disabled={disabled}
        onClick={() => {
          if (!disabled) onSend("send");
        }}
      >
        <MainIcon size={14} aria-hidden />
        <span>{scheduleLabel ? t("APXLDd", { scheduleLabel }) : t("VuiYMW")}</span>
        <span className="v2-send-key" aria-hidden>
          ⌘↵
        </span>
      </button>
      <button
        type="button"
        className="v2-send-more"
        disabled={disabled}
        title={t("B39Fvu")}
        aria-label={t("B39Fvu")}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => {
          if (!disabled) setOpen((o) => !o);
        }}
      >
        <ChevronDown size={14} aria-hidden />
      </button>
      {open && (
        <div className="v2-popover v2-anim-in v2-send-menu" role="menu">
          {SEND_MODES.map(({ mode, labelId, keyHint, Icon }) => (
            <button
              key={mode}
              type="button"
              role="menuitem"
              className="v2-menu-item"
              onClick={() => {
                setOpen(false);
                // The menu may have been opened before the draft became unsendable.
                if (!disabled) onSend(mode);
              }}
            >
              <Icon size={14} aria-hidden />
              <span className="v2-send-menu-label">{t(labelId)}</span>
              <span className="v2-kbd">{keyHint}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
