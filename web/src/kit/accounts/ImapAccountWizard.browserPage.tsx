/**
 * A page for the IMAP/SMTP wizard's browser tests: the wizard inside a main-window root, its host
 * calls handed to the test (`window.__host`), which passes them on to `dariv-hostd`.
 */
import { flushSync } from "react-dom";
import "../../testing/mainWindowLook";
import { getAccountByEmail, type DbAccount } from "../../core/accounts/accounts";
import { activateCatalogue, CatalogueProvider } from "../../locales";
import { useAccountStore, type AccountSummary } from "../../stores/accountStore";
import { ImapAccountWizard } from "./ImapAccountWizard";
import { routeHostCallsToTest } from "../../testing/testHostPage";
import { mountMainWindowRoot } from "../../testing/mainWindowRoot";

declare global {
  interface Window {
    imapWizardPage: typeof imapWizardPage;
    __host?: (name: string, argsJson: string) => Promise<unknown>;
  }
}

routeHostCallsToTest();
activateCatalogue("en");

const { root, setDark } = mountMainWindowRoot("position:fixed;inset:0;background:var(--v2-bg)");

const imapWizardPage = {
  calls: [] as string[],

  open(options: { dark?: boolean; testTimeoutMs?: number } = {}): void {
    const dark = options.dark ?? false;
    setDark(dark);
    document.documentElement.classList.toggle("dark", dark);
    useAccountStore.setState({ accounts: [], activeAccountId: null });
    imapWizardPage.calls = [];
    const call = (name: string) => () => void imapWizardPage.calls.push(name);
    flushSync(() =>
      root.render(
        <CatalogueProvider>
          <ImapAccountWizard
            onClose={call("close")}
            onSuccess={call("success")}
            onBack={call("back")}
            testTimeoutMs={options.testTimeoutMs}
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
};
window.imapWizardPage = imapWizardPage;
