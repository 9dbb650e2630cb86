/**
 * A page for the toast stack's browser test: the real stack and the window's style sheet inside a
 * main-window root, with one toast of every kind, driven through `window.toastPage`.
 */
import { flushSync } from "react-dom";
import { toastHub } from "../../core/toastHub";
import { i18n } from "../../locales";
import "../frame/styles";
import { ToastStack } from "./ToastStack";
import { mountMainWindowRoot } from "../../testing/mainWindowRoot";

// Long enough to outlast the test; the page's own clock is real.
const STAY = 10 * 60_000;

const api = {
  showAll(): void {
    flushSync(() => {
      toastHub.clear();
      toastHub.push({ kind: "mail", title: "Anna Berg", body: "Lunch on Friday?", fromAddress: "anna@example.se", durationMs: STAY, onArchive: () => {} });
      toastHub.push({ kind: "success", title: "Archived", body: "Click to undo (Ctrl+Z)", durationMs: STAY, onClick: () => {} });
      toastHub.push({
        kind: "error",
        title: "Could not archive",
        body: "The server closed the connection before the folder could be selected, check your network",
        durationMs: STAY,
      });
      toastHub.push({ kind: "info", title: "Nothing to undo", body: "The last action is too old or already undone.", durationMs: STAY });
      toastHub.push({
        kind: "update",
        title: "Update available",
        body: "Dariv v2.1.0",
        updateVersion: "2.1.0",
        onRestart: () => Promise.reject(new Error("The package signature does not match the publisher's key")),
      });
    });
  },
  setDark(dark: boolean): void {
    page.setDark(dark);
  },
};

declare global {
  interface Window {
    toastPage: typeof api;
  }
}

const page = mountMainWindowRoot("position:fixed;inset:0;background:var(--v2-bg)");
i18n.activate("en");
window.toastPage = api;
page.root.render(<ToastStack />);
