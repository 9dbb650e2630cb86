/**
 * A page for the add-account dialog's browser tests: the dialog inside a main-window root, its
 * host calls handed to the test, which passes them to `dariv-hostd` and gives the opener's URLs to
 * a second page, as the system opener gives them to the browser.
 */
import { flushSync } from "react-dom";
import { getAccountByEmail, type DbAccount } from "../../core/accounts/accounts";
import { getSetting } from "../../core/settings/settings";
import { CatalogueProvider } from "../../locales";
import { useAccountStore, type AccountSummary } from "../../stores/accountStore";
import { showAppearance } from "../../testing/mainWindowLook";
import { mountOnTestHost } from "../../testing/testHostPage";
import { AccountSetupDialog } from "./AddAccountDialog";

declare global {
  interface Window {
    addAccountPage: typeof addAccountPage;
  }
}

const { container, root } = mountOnTestHost();

const addAccountPage = {
  calls: [] as string[],

  open(options: { dark?: boolean; accounts?: AccountSummary[] } = {}): void {
    const dark = options.dark ?? false;
    container.classList.toggle("v2-dark", dark);
    // The kit's dialogs (the Google form, the wizard) take the accent and palette the shell sets.
    showAppearance({ theme: dark ? "dark" : "light", fontScale: "default", reduceMotion: false, colorTheme: "" });
    useAccountStore.setState({ accounts: options.accounts ?? [], activeAccountId: options.accounts?.[0]?.id ?? null });
    addAccountPage.calls = [];
    flushSync(() =>
      root.render(
        <CatalogueProvider>
          <AccountSetupDialog
            onClose={() => void addAccountPage.calls.push("close")}
            onSuccess={() => void addAccountPage.calls.push("success")}
          />
        </CatalogueProvider>,
      ),
    );
  },

  close(): void {
    flushSync(() => root.render(null));
  },

  storeAccounts(): AccountSummary[] {
    return useAccountStore.getState().accounts;
  },

  /** The stored row of an address with its secrets decrypted, or null. */
  account(email: string): Promise<DbAccount | null> {
    return getAccountByEmail(email);
  },

  setting(key: string): Promise<string | null> {
    return getSetting(key);
  },
};
window.addAccountPage = addAccountPage;
