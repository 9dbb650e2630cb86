/** The sidebar's account chooser: the active account, and a list to switch or add one. */
import { Calendar, Check, ChevronDown, Plus, UserPlus } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { joinClasses } from "../../kit/Button";
import { useAccountStore, type AccountSummary } from "../../stores/accountStore";

export interface FrameSidebarProps {
  collapsed: boolean;
  onAddAccount(): void;
}

export const localPart = (email: string) => email.split("@")[0] ?? email;
export const accountName = (account: AccountSummary) => account.displayName || localPart(account.email);
const initialOf = (account: AccountSummary) => (account.displayName || account.email || "?").charAt(0).toUpperCase() || "?";

function Avatar({ account, size, active, list }: { account: AccountSummary; size: number; active: boolean; list: boolean }) {
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const url = account.avatarUrl;
  const look = list
    ? active
      ? "bg-accent text-white"
      : "bg-accent/15 text-accent"
    : "bg-accent/15 text-accent";
  return (
    <span className={joinClasses("shrink-0 rounded-full overflow-hidden flex items-center justify-center text-xs font-semibold", look)} style={{ width: size, height: size }}>
      {url && failedUrl !== url ? (
        <img src={url} alt={list ? "" : account.email} className="w-full h-full object-cover" onError={() => setFailedUrl(url)} />
      ) : (
        initialOf(account)
      )}
    </span>
  );
}

export function AccountSwitcher({ collapsed, onAddAccount }: FrameSidebarProps) {
  const accounts = useAccountStore((s) => s.accounts);
  const activeId = useAccountStore((s) => s.activeAccountId);
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  if (accounts.length === 0)
    return (
      <button type="button" onClick={onAddAccount} className="w-full flex items-center gap-2 px-3 py-2 rounded-md hover:bg-bg-hover text-sm text-text-primary">
        <span className="w-8 h-8 rounded-full bg-accent/15 text-accent flex items-center justify-center shrink-0">
          <UserPlus size={16} />
        </span>
        {!collapsed && <span>Add Account</span>}
      </button>
    );

  const active = accounts.find((a) => a.id === activeId) ?? accounts[0]!;
  return (
    <div ref={root} className="relative" data-account-switcher="">
      <button type="button" onClick={() => setOpen((v) => !v)} className="w-full flex items-center gap-2 px-2 py-2 rounded-md hover:bg-bg-hover text-left" aria-expanded={open}>
        <Avatar account={active} size={32} active list={false} />
        {!collapsed && (
          <>
            <span className="flex-1 min-w-0">
              <span className="block text-sm font-medium text-text-primary truncate">{accountName(active)}</span>
              <span className="block text-xs text-text-tertiary truncate">{active.email}</span>
            </span>
            <ChevronDown size={14} className={joinClasses("text-text-tertiary transition-transform", open && "rotate-180")} />
          </>
        )}
      </button>
      {open && (
        <div
          className={joinClasses(
            "absolute z-50 w-64 rounded-lg border border-border-primary bg-bg-primary shadow-lg py-1",
            collapsed ? "left-full top-0 ml-2" : "left-0 top-full mt-1",
          )}
          role="menu"
        >
          {accounts.length >= 2 && <div className="px-3 py-1 text-[0.6875rem] uppercase tracking-wide text-text-tertiary">Accounts</div>}
          {accounts.map((account) => {
            const isActive = account.id === active.id;
            return (
              <button
                key={account.id}
                type="button"
                role="menuitem"
                onClick={() => {
                  useAccountStore.getState().setActiveAccount(account.id);
                  setOpen(false);
                }}
                className={joinClasses("w-full flex items-center gap-2 px-3 py-1.5 text-left hover:bg-bg-hover", isActive && "bg-accent/10")}
              >
                <Avatar account={account} size={28} active={isActive} list />
                <span className="flex-1 min-w-0">
                  <span className="flex items-center gap-1 text-sm text-text-primary truncate">
                    {accountName(account)}
                    {account.provider === "caldav" && <Calendar size={12} className="text-text-tertiary" aria-label="Calendar account" />}
                  </span>
                  <span className="block text-xs text-text-tertiary truncate">{account.email}</span>
                </span>
                {isActive && <Check size={14} className="text-accent" />}
              </button>
            );
          })}
          <div className="my-1 border-t border-border-primary" />
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setOpen(false);
              onAddAccount();
            }}
            className="w-full flex items-center gap-2 px-3 py-1.5 text-sm text-text-secondary hover:bg-bg-hover"
          >
            <Plus size={14} /> Add account
          </button>
        </div>
      )}
    </div>
  );
}
