/**
 * A page for the composer's browser tests: the panel and its undo toast as a window mounts them,
 * its host calls answered by the test's `dariv-hostd`, under the main window's sheets and
 * appearance switches.
 */
import { flushSync } from "react-dom";
import { useAccountStore, type AccountSummary } from "../../stores/accountStore";
import { useComposerStore, type OpenComposerOptions } from "../../stores/composerStore";
import { showAppearance } from "../../testing/mainWindowLook";
import { routeHostCallsToTest } from "../../testing/testHostPage";
import { mountComposer } from "./__fixtures__/mountComposer";

declare global {
  interface Window {
    composerPage: typeof composerPage;
  }
}

routeHostCallsToTest();
mountComposer();

const composerPage = {
  open(account: AccountSummary, options: OpenComposerOptions, theme: "light" | "dark"): void {
    showAppearance({ theme, fontScale: "default", reduceMotion: false, colorTheme: "indigo" });
    useAccountStore.setState({ accounts: [account], activeAccountId: account.id });
    flushSync(() => useComposerStore.getState().openComposer(options));
  },
  state() {
    const s = useComposerStore.getState();
    return { isOpen: s.isOpen, to: s.to, subject: s.subject, bodyHtml: s.bodyHtml, attachments: s.attachments.map((a) => [a.filename, a.size]) };
  },
  /** Drops files of the given sizes on the panel, as a file manager would. */
  drop(files: Array<[string, number]>): void {
    const data = new DataTransfer();
    for (const [name, size] of files) data.items.add(new File([new Uint8Array(size)], name, { type: "text/plain" }));
    const panel = document.querySelector(".kc-panel")!;
    panel.dispatchEvent(new DragEvent("dragenter", { dataTransfer: data, bubbles: true, cancelable: true }));
    panel.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
  },
};
window.composerPage = composerPage;
