import { useMemo } from "react";
import { useAccountStore } from "../../stores/accountStore";

/** An account as the account switcher lists it. */
export interface SwitcherAccount {
  id: string;
  email: string;
  displayName: string;
  unread: number;
}

export interface V2Accounts {
  accounts: SwitcherAccount[];
  activeId: string | null;
  setActive(id: string): void;
  isEmpty: boolean;
}

// Placeholder: the switcher's list arrives later; until then the account store's, every count 0.
export function useV2Accounts(): V2Accounts {
  const stored = useAccountStore((s) => s.accounts);
  const activeId = useAccountStore((s) => s.activeAccountId);
  const setActive = useAccountStore((s) => s.setActiveAccount);
  const accounts = useMemo(
    () => stored.map((a) => ({ id: a.id, email: a.email, displayName: a.displayName ?? a.email, unread: 0 })),
    [stored],
  );
  return { accounts, activeId, setActive, isEmpty: stored.length === 0 };
}
