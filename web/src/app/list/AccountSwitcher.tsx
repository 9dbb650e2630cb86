import { Check, ChevronDown, Plus, Settings } from "lucide-react";
import { useCallback, useRef, useState, type CSSProperties } from "react";
import { useT } from "../../locales";
import { STACKING } from "../frame/styles/stacking";
import { accountLabel, Avatar } from "../shared/helpers";
import type { SwitcherAccount } from "./useV2Accounts";
import { usePressOutside } from "../shared/usePressOutside";

export interface AccountSwitcherProps {
  accounts: SwitcherAccount[];
  activeId: string;
  onSelect(accountId: string): void;
  onAdd(): void;
  onOpenSettings?(): void;
}

const ACCENT = "var(--v2-accent, #B4522A)";

// An account without a display name carries its address in that place; read as a name, the
// whole address would become the label's first name and the avatar's initials.
const ownName = (a: SwitcherAccount): string | undefined => (a.displayName === a.email ? undefined : a.displayName);
const ELLIPSIS: CSSProperties = { overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" };

/**
 * The title bar's account control: the active account, and a menu to switch to another one, add
 * one or open the settings. Without any account it is only the way to add the first.
 */
export function AccountSwitcher({ accounts, activeId, onSelect, onAdd, onOpenSettings }: AccountSwitcherProps) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  const root = useRef<HTMLDivElement>(null);

  usePressOutside(root, open, close);

  const shown = accounts.find((a) => a.id === activeId) ?? accounts[0];
  if (!shown) {
    return (
      <button type="button" className="v2-btn v2-btn-ghost" title={t("xbmaVq")} onClick={onAdd}>
        <Plus size={14} aria-hidden />
        {t("xbmaVq")}
      </button>
    );
  }

  const otherUnread = accounts.some((a) => a.id !== shown.id && a.unread > 0);
  const choose = (id: string) => {
    setOpen(false);
    onSelect(id);
  };

  return (
    <div ref={root} style={{ position: "relative", display: "inline-flex", flexShrink: 0 }}>
      <button
        type="button"
        className="v2-btn v2-btn-ghost"
        title={otherUnread ? t("MLAiWT") : shown.email}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span style={{ position: "relative", display: "inline-flex" }}>
          <Avatar email={shown.email} name={ownName(shown)} accountId={shown.id} size="xs" />
          {otherUnread && (
            <span
              data-testid="other-inbox-dot"
              style={{
                position: "absolute",
                top: -2,
                right: -2,
                width: 8,
                height: 8,
                borderRadius: "50%",
                background: ACCENT,
                boxShadow: "0 0 0 1.5px var(--v2-bg, #FAFAF7)",
              }}
            />
          )}
        </span>
        <span style={{ ...ELLIPSIS, maxWidth: 128, color: "var(--v2-text, #1A1A1A)" }}>
          {accountLabel(shown.email, ownName(shown))}
        </span>
        <ChevronDown size={14} aria-hidden />
      </button>

      {open && (
        <div
          role="menu"
          className="v2-popover v2-anim-in"
          style={{
            position: "absolute",
            top: "calc(100% + 6px)",
            right: 0,
            minWidth: 260,
            padding: "4px 0",
            zIndex: STACKING.popupMenu,
          }}
        >
          {accounts.map((a, i) => (
            <button
              key={a.id}
              type="button"
              role="menuitemradio"
              aria-checked={a.id === shown.id}
              className="v2-menu-item"
              onClick={() => choose(a.id)}
            >
              <Avatar email={a.email} name={ownName(a)} accountId={a.id} size="sm" />
              <span style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", gap: 1 }}>
                <span style={{ ...ELLIPSIS, fontWeight: 500 }}>{accountLabel(a.email, ownName(a))}</span>
                <span style={{ ...ELLIPSIS, fontSize: 11.5, color: "var(--v2-text-muted, #56564E)" }}>{a.email}</span>
              </span>
              {a.unread > 0 && (
                <span title={t("8v6xw5")} style={{ color: ACCENT, fontSize: 12, fontWeight: 600 }}>
                  {a.unread}
                </span>
              )}
              {a.id === shown.id ? (
                <Check size={14} aria-hidden style={{ flexShrink: 0, color: ACCENT }} />
              ) : (
                <span className="v2-kbd">⌘{i + 1}</span>
              )}
            </button>
          ))}
          <div style={{ height: 1, margin: "4px 0", background: "var(--v2-line, #E3DFD3)" }} />
          <button
            type="button"
            role="menuitem"
            className="v2-menu-item"
            onClick={() => {
              setOpen(false);
              onAdd();
            }}
          >
            <span
              aria-hidden
              style={{
                display: "inline-flex",
                alignItems: "center",
                justifyContent: "center",
                flexShrink: 0,
                width: 24,
                height: 24,
                borderRadius: "50%",
                border: "1px dashed var(--v2-line-strong, #C9C3B2)",
                color: "var(--v2-text-muted, #56564E)",
              }}
            >
              <Plus size={12} />
            </span>
            {t("lsGv7G")}
          </button>
          {onOpenSettings && (
            <button
              type="button"
              role="menuitem"
              className="v2-menu-item"
              onClick={() => {
                setOpen(false);
                onOpenSettings();
              }}
            >
              <span aria-hidden style={{ display: "inline-flex", justifyContent: "center", width: 24, flexShrink: 0 }}>
                <Settings size={14} />
              </span>
              {t("qbsEAQ")}
              <span className="v2-kbd">⌘,</span>
            </button>
          )}
        </div>
      )}
    </div>
  );
}
