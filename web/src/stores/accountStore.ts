import { create } from "zustand";
import { setSetting } from "../core/settings/settings";
import type { DbAccount } from "../core/accounts/accounts";
import { invoke } from "../host";

export interface AccountSummary {
  id: string;
  email: string;
  displayName: string | null;
  avatarUrl: string | null;
  isActive: boolean;
  provider: string;
}

interface AccountState {
  accounts: AccountSummary[];
  activeAccountId: string | null;
  setAccounts(accounts: AccountSummary[], preferredId?: string | null): void;
  setActiveAccount(id: string): void;
  addAccount(account: AccountSummary): void;
  removeAccount(id: string): void;
}

export const useAccountStore = create<AccountState>()((set) => ({
  accounts: [],
  activeAccountId: null,
  setAccounts: (accounts, preferredId) =>
    set({
      accounts,
      activeAccountId:
        preferredId != null && accounts.some((a) => a.id === preferredId) ? preferredId : (accounts[0]?.id ?? null),
    }),
  setActiveAccount: (id) => {
    setSetting("active_account_id", id).catch(() => undefined);
    set({ activeAccountId: id });
  },
  addAccount: (account) =>
    set((s) => ({ accounts: [...s.accounts, account], activeAccountId: s.activeAccountId ?? account.id })),
  removeAccount: (id) =>
    set((s) => {
      const accounts = s.accounts.filter((a) => a.id !== id);
      return { accounts, activeAccountId: s.activeAccountId === id ? (accounts[0]?.id ?? null) : s.activeAccountId };
    }),
}));

export function toAccountSummary(row: DbAccount): AccountSummary {
  return {
    id: row.id,
    email: row.email,
    displayName: row.display_name ?? null,
    avatarUrl: row.avatar_url ?? null,
    isActive: row.is_active === 1,
    provider: row.provider,
  };
}

/**
 * Reports every change of the number of accounts to the host, which keeps it beside the database
 * file: at the next start a positive count with no account rows reveals a database that lost
 * its accounts. The count at subscription is the baseline and is not reported.
 */
export function subscribeAccountSentinel(): () => void {
  let known = useAccountStore.getState().accounts.length;
  return useAccountStore.subscribe((state) => {
    if (state.accounts.length === known) return;
    known = state.accounts.length;
    invoke("db_set_account_sentinel", { count: known }).catch(() => undefined);
  });
}
