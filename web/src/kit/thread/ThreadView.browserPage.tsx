/**
 * A page for the thread view's browser tests: the view, the context-menu host and the move dialog
 * as a window mounts them, its host calls answered by the test's `dariv-hostd` (or, loaded into the
 * program's own window, by the program's host), and the account's attachments answered by a
 * provider of the page's own when the account has no mail server.
 */
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import type { Thread } from "../../core/data/threads";
import { setEmailProviderForTests } from "../../services/emailProviders";
import { useAccountStore, type AccountSummary } from "../../stores/accountStore";
import { useContextMenuStore, type ContextMenuType } from "../../stores/contextMenuStore";
import { useLabelStore } from "../../stores/labelStore";
import { useThreadStore } from "../../stores/threadStore";
import { useUiStore } from "../../stores/uiStore";
import { showAppearance } from "../../testing/mainWindowLook";
import { setBridgeForTests } from "../../host";
import { routeHostCallsToTest } from "../../testing/testHostPage";
import { providerRejectingAll } from "../../testing/actionTestKit";
import { KIT_ROOT_CLASS } from "../Modal";
import { setPdfWorkerForTests } from "../files/pdfPreview";
import { ContextMenuHost } from "../menus/ContextMenus";
import { ThreadView } from "./ThreadView";

declare global {
  interface Window {
    threadViewPage: typeof threadViewPage;
  }
}

routeHostCallsToTest();
const container = document.createElement("div");
container.style.cssText = "position:fixed;inset:0";
document.body.appendChild(container);
const root = createRoot(container);

const threadViewPage = {
  useWorker(code: string): void {
    const url = URL.createObjectURL(new Blob([code], { type: "text/javascript" }));
    setPdfWorkerForTests(() => new Worker(url));
  },
  /**
   * In the program's window: host calls go to the program's own host, and the PDF worker is the
   * one the program ships (its content policy admits workers of its own origin only). The
   * program's event handler stays the program's.
   */
  useProgramHost(workerUrl: string): void {
    const host = window.__DARIV_BRIDGE__;
    if (!host) throw new Error("no host bridge in this window");
    setBridgeForTests({ invoke: (name, argsJson) => host.invoke(name, argsJson), onEvent() {} });
    setPdfWorkerForTests(() => new Worker(workerUrl, { type: "module" }));
  },
  /** Without `attachments` the account's own provider fetches them from its mail server. */
  show(account: AccountSummary, thread: Thread, theme: "light" | "dark", attachments?: Record<string, string>): void {
    showAppearance({ theme, fontScale: "default", reduceMotion: false, colorTheme: "indigo" });
    if (attachments)
      setEmailProviderForTests(account.id, {
        ...providerRejectingAll("no mail server", account.id),
        fetchAttachment: async (_messageId: string, id: string) => ({ data: attachments[id] ?? "", size: 0 }),
      });
    useAccountStore.setState({ accounts: [account], activeAccountId: account.id });
    useUiStore.setState({ contactSidebarVisible: false, markAsReadBehavior: "manual", theme });
    useThreadStore.getState().setThreads([thread]);
    useLabelStore.setState({ labels: [{ id: "L1", accountId: account.id, name: "Kunder", type: "user", colorBg: null, colorFg: null, sortOrder: 0 } as never] });
    flushSync(() => root.render(null));
    flushSync(() =>
      root.render(
        <div className={`${KIT_ROOT_CLASS}${theme === "dark" ? " dark" : ""}`} style={{ height: "100%" }}>
          <ThreadView key={`${thread.id}-${theme}`} thread={thread} />
          <ContextMenuHost />
        </div>,
      ),
    );
  },
  openMenu(type: ContextMenuType, x: number, y: number, data: Record<string, unknown>): void {
    flushSync(() => useContextMenuStore.getState().openMenu(type, { x, y }, data));
  },
};
window.threadViewPage = threadViewPage;
