import { getAllAccounts } from "../core/accounts/accounts";
import { getSetting } from "../core/settings/settings";
import { toAccountSummary, useAccountStore, type AccountSummary } from "./accountStore";

/** Fills the account store from the database; answers the accounts that take part in sync. */
export async function loadAccountsIntoStore(): Promise<AccountSummary[]> {
  const rows = await getAllAccounts();
  const summaries = rows.map(toAccountSummary);
  useAccountStore.getState().setAccounts(summaries, await getSetting("active_account_id"));
  return summaries.filter((a) => a.isActive);
}
