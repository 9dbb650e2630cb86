/**
 * A page for the IMAP/SMTP wizard's browser tests: the wizard inside a main-window root, its host
 * calls handed to the test (`window.__host`), which passes them on to `dariv-hostd`.
 */
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "../../app/frame/styles";
import "../../shell/appearance.css";
import { getAccountByEmail, type DbAccount } from "../../core/accounts/accounts";
import { activateCatalogue, CatalogueProvider } from "../../locales";
import { useAccountStore, type AccountSummary } from "../../stores/accountStore";
import { ImapAccountWizard } from "./ImapAccountWizard";
import { routeHostCallsToTest } from "../../testing/testHostPage";

declare global {
  interface Window {
    imapWizardPage: typeof imapWizardPage;
    __host?: (name: string, argsJson: string) => Promise<unknown>;
  }
}

routeHostCallsToTest();
activateCatalogue("en");

const container = document.createElement("div");
container.dataset.ui = "v2";
container.style.cssText = "position:fixed;inset:0;background:var(--v2-bg)";
document.body.appendChild(container);
const root = createRoot(container);

const imapWizardPage = {
  calls: [] as string[],

  open(options: { dark?: boolean; testTimeoutMs?: number } = {}): void {
    const dark = options.dark ?? false;
    container.classList.toggle("v2-dark", dark);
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
