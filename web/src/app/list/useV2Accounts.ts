import { useMemo } from "react";
import { useAccountStore } from "../../stores/accountStore";

/** An account as the account switcher lists it. */
export interface SwitcherAccount {
  id: string;
  email: string;
  /** The account's display name, else its address. */
  displayName: string;
  /** New unread inbox threads; the frame fills it in, this hook leaves it 0. */
  unread: number;
}

export interface V2Accounts {
  accounts: SwitcherAccount[];
  activeId: string | null;
  setActive(id: string): void;
  isEmpty: boolean;
}

/** The mail accounts for the switcher, the active one and the way to change it. */
export function useV2Accounts(): V2Accounts {
  const stored = useAccountStore((s) => s.accounts);
  const activeId = useAccountStore((s) => s.activeAccountId);
  const setActive = useAccountStore((s) => s.setActiveAccount);
  const accounts = useMemo(
    () =>
      stored.map((a) => ({
        id: a.id,
        email: a.email,
        // A blank display name would leave the switcher's line empty.
        displayName: a.displayName?.trim() ? a.displayName : a.email,
        unread: 0,
      })),
    [stored],
  );
  return { accounts, activeId, setActive, isEmpty: stored.length === 0 };
}
