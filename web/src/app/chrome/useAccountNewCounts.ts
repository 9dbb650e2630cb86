import type { SwitcherAccount } from "../list/useV2Accounts";

const NONE: ReadonlyMap<string, number> = new Map();

// Placeholder: the per-account counts arrive with the toasts; until then no account has a count.
export function useAccountNewCounts(
  _accounts: readonly SwitcherAccount[],
  _activeId: string | null,
): ReadonlyMap<string, number> {
  return NONE;
}
export const useAccountUnreadCounts = useAccountNewCounts;
