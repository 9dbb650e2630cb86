/**
 * A page for the debug panel's browser test: the window's error capture and the real panel with the
 * window's style sheet inside a main-window root, the fixture's open conversation and a log of every
 * kind, driven through `window.debugPanelPage`.
 */
import { flushSync } from "react-dom";
import { debugLog } from "../../core/debugLog";
import "../frame/styles";
import { DebugPanel } from "./DebugPanel";
import { panelMessages, panelProps, panelThread } from "../../testing/debugPanelFixtures";
import { useGlobalErrorCapture } from "./useGlobalErrorCapture";
import { mountMainWindowRoot } from "../../testing/mainWindowRoot";

function App() {
  useGlobalErrorCapture();
  return <DebugPanel {...panelProps} activeThread={panelThread} activeMessages={panelMessages} sync={{ kind: "syncing", progress: 0.42 }} />;
}

/** Whether the window's default handling of each failure was still allowed when the page saw it. */
const observed: Array<{ type: string; prevented: boolean }> = [];

const api = {
  fillLog(): void {
    flushSync(() => {
      debugLog.clear();
      debugLog.push("sync", "Sync started", { accountId: "acc-1" });
      debugLog.push("attachment", "Opened via OS default app", { filePath: "/home/anna/.cache/dariv/attachments/offert.pdf" });
      debugLog.push("notifier", "New mail toast", { count: 2 });
      debugLog.push("action", "archive", { threadId: panelThread.id });
      debugLog.push("send", "Send staged", { messageId: "<e5f6@example.se>", to: ["karin@flytt.example.se"] });
      debugLog.push("error", "IMAP body fetch failed", { msgId: "9f8e7d6c5b4a39281706f5e4", err: "connection reset by peer" });
      // One long unbroken word: the data must wrap inside the panel, not widen it.
      debugLog.push("action", "Long token", { token: "x".repeat(300) });
    });
  },
  setDark(dark: boolean): void {
    page.setDark(dark);
  },
  /** The computed colour of a style-sheet token inside the main-window root. */
  token(name: string): string {
    const probe = document.createElement("span");
    probe.style.color = `var(${name})`;
    page.container.appendChild(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  },
  /**
   * A real uncaught error and a real unhandled rejection, each from its own task. The page listens
   * after the capture, notes whether the capture cancelled the browser's handling, then cancels it
   * itself so the test run does not count the two as faults of the page.
   */
  failInTheBackground(): void {
    const note = (event: Event) => {
      observed.push({ type: event.type, prevented: event.defaultPrevented });
      event.preventDefault();
    };
    window.addEventListener("error", note);
    window.addEventListener("unhandledrejection", note);
    setTimeout(() => {
      throw new Error("boom from a timer");
    });
    void Promise.reject("quota exceeded");
  },
  observed: () => [...observed].sort((a, b) => a.type.localeCompare(b.type)),
};

declare global {
  interface Window {
    debugPanelPage: typeof api;
  }
}

const page = mountMainWindowRoot("position:fixed;inset:0;background:var(--v2-bg)");
window.debugPanelPage = api;
page.root.render(<App />);
