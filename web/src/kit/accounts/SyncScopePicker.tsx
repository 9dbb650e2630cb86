import { CalendarClock, Cloud, Database, Inbox, Info, type LucideIcon } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { SyncScope } from "../../core/accounts/accounts";
import { Trans, useT, type MessageKey } from "../../locales";
import { useV2ScopeClass } from "../useDarkUi";

export interface SyncScopeOption {
  id: SyncScope;
  icon: LucideIcon;
  label: MessageKey;
  description: MessageKey;
}

/** The choices, in the order they are shown and walked by the arrow keys. */
export const SYNC_SCOPE_OPTIONS: readonly SyncScopeOption[] = [
  { id: "inbox", icon: Inbox, label: "PbsbZV", description: "QLH2mx" },
  { id: "year", icon: CalendarClock, label: "H9l6TV", description: "7mADrP" },
  { id: "all", icon: Database, label: "50ihEH", description: "DBSFWj" },
];

export interface SyncScopePickerProps {
  /** The address being added, shown in the subtitle. */
  email: string;
  onConfirm(scope: SyncScope): void;
  onCancel(): void;
  initialScope?: SyncScope;
}

/** Asks how much of a new account's mail is kept locally; it stores nothing itself. */
export function SyncScopePicker({ email, onConfirm, onCancel, initialScope }: SyncScopePickerProps) {
  const t = useT();
  const scopeClass = useV2ScopeClass();
  const [selected, setSelected] = useState<SyncScope>(initialScope ?? "inbox");
  const optionRefs = useRef(new Map<SyncScope, HTMLButtonElement>());

  // Focus starts inside the picker, so its keys work without a click first.
  useEffect(() => {
    optionRefs.current.get(initialScope ?? "inbox")?.focus();
    // Only on opening: later selections move the focus themselves.
  }, []);

  const move = (step: 1 | -1) => {
    const at = SYNC_SCOPE_OPTIONS.findIndex((o) => o.id === selected);
    const n = SYNC_SCOPE_OPTIONS.length;
    const next = SYNC_SCOPE_OPTIONS[(at + step + n) % n] as SyncScopeOption;
    setSelected(next.id);
    // The focus follows only when it was on an option; a footer button keeps it.
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && focused.dataset.scope) optionRefs.current.get(next.id)?.focus();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (!(e.target instanceof Node) || !e.currentTarget.contains(e.target)) return;
    switch (e.key) {
      case "Enter":
        // Enter never clicks the focused button: it always confirms the selection.
        e.preventDefault();
        onConfirm(selected);
        break;
      case "Escape":
        e.preventDefault();
        onCancel();
        break;
      case "ArrowDown":
        e.preventDefault();
        move(1);
        break;
      case "ArrowUp":
        e.preventDefault();
        move(-1);
        break;
    }
  };

  return (
    <div className={`v2-scope-backdrop ${scopeClass}`} onKeyDown={onKeyDown}>
      <div className="v2-scope-card" role="dialog" aria-modal="true" aria-labelledby="sync-scope-title">
        <div className="v2-scope-head">
          <h2 id="sync-scope-title" className="v2-scope-title">
            {t("JlBZcQ")}
          </h2>
          <p className="v2-scope-sub">
            <Trans id="iJkK6B" values={{ email }} components={{ 0: <strong className="v2-scope-sub-strong" /> }} />
          </p>
        </div>
        <div className="v2-scope-note">
          <span className="v2-scope-note-icon">
            <Cloud size={15} aria-hidden />
          </span>
          <span>{t("Rzn4Bn")}</span>
        </div>
        <div className="v2-scope-options">
          {SYNC_SCOPE_OPTIONS.map((option) => {
            const active = option.id === selected;
            const Icon = option.icon;
            return (
              <button
                key={option.id}
                ref={(el) => {
                  if (el) optionRefs.current.set(option.id, el);
                  else optionRefs.current.delete(option.id);
                }}
                type="button"
                data-scope={option.id}
                className={active ? "v2-scope-option is-active" : "v2-scope-option"}
                aria-pressed={active}
                onClick={() => setSelected(option.id)}
                onDoubleClick={() => {
                  setSelected(option.id);
                  onConfirm(option.id);
                }}
              >
                <span className="v2-scope-option-icon">
                  <Icon size={18} aria-hidden />
                </span>
                <span className="v2-scope-option-body">
                  <span className="v2-scope-option-label">{t(option.label)}</span>
                  <span className="v2-scope-option-desc" style={{ display: "block" }}>
                    {t(option.description)}
                  </span>
                </span>
              </button>
            );
          })}
        </div>
        <div className="v2-scope-foot">
          <span className="v2-scope-foot-hint" style={{ display: "inline-flex", alignItems: "center", gap: 6 }}>
            <Info size={13} aria-hidden />
            {t("m50QyK")}
          </span>
          <span className="v2-scope-foot-actions">
            <button type="button" className="v2-btn v2-btn-ghost" onClick={onCancel}>
              {t("enrwCa")}
            </button>
            <button type="button" className="v2-btn v2-btn-accent" onClick={() => onConfirm(selected)}>
              {t("YAudd1")}
            </button>
          </span>
        </div>
      </div>
    </div>
  );
}
