import type { SwitcherAccount } from "./useV2Accounts";

export interface AccountSwitcherProps {
  accounts: SwitcherAccount[];
  activeId: string;
  onSelect(accountId: string): void;
  onAdd(): void;
  onOpenSettings?(): void;
}

// Placeholder: the account switcher arrives later.
export function AccountSwitcher(_props: AccountSwitcherProps) {
  return null;
}
