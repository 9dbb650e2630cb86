/**
 * The composer's page for the desktop web view's test (Qt WebEngine, Chromium 102): the panel and
 * its undo toast over a small in-page host that answers reads from memory, with one template
 * shortcut, the account's address and a 30 s undo delay.
 */
import { flushSync } from "react-dom";
import { setBridgeForTests, type DarivBridge } from "../../host";
import { useAccountStore } from "../../stores/accountStore";
import { useComposerStore } from "../../stores/composerStore";
// The window's own sheets and appearance switches, which the composer is shown among.
import { showAppearance } from "../../testing/mainWindowLook";
import { mountComposer } from "./__fixtures__/mountComposer";

declare global {
  interface Window {
    composerWebview: typeof composerWebview;
  }
}

const TEMPLATE = { id: "t1", account_id: "acc", name: "Thanks", subject: "Thank you", body_html: "<p>Thanks, {{my_name}}!</p>", shortcut: ";ty", sort_order: 0, created_at: 0 };

function answer(name: string, argsJson: string): unknown {
  if (name !== "plugin:sql|select" && name !== "plugin:sql|execute") return null;
  const query = String((JSON.parse(argsJson) as { query?: unknown }).query ?? "");
  if (name === "plugin:sql|execute") return [0, null];
  if (query.includes("FROM templates")) return [TEMPLATE];
  if (query.includes("FROM settings") && query.includes("value")) return [{ value: "30" }];
  return [];
}

const bridge: DarivBridge = {
  invoke: (name, argsJson) => Promise.resolve(answer(name, argsJson)),
  onEvent() {},
};
setBridgeForTests(bridge);

mountComposer();

const composerWebview = {
  open(dark: boolean): void {
    composerWebview.theme(dark);
    useAccountStore.setState({
      accounts: [{ id: "acc", email: "me@example.test", displayName: "Me", avatarUrl: null, isActive: true, provider: "imap" }],
      activeAccountId: "acc",
    });
    flushSync(() => useComposerStore.getState().openComposer({ to: ["ann@example.se"] }));
  },
  theme(dark: boolean): void {
    showAppearance({ theme: dark ? "dark" : "light", fontScale: "default", reduceMotion: false, colorTheme: "indigo" });
  },
  state() {
    const s = useComposerStore.getState();
    return JSON.stringify({ isOpen: s.isOpen, subject: s.subject, bodyHtml: s.bodyHtml, attachments: s.attachments.length, toast: !!document.querySelector(".kc-undo-toast") });
  },
  focusEditor(): void {
    (document.querySelector(".kc-editor .tiptap") as HTMLElement).focus();
  },
  drop(size: number): void {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(size)], "notes.txt", { type: "text/plain" }));
    const panel = document.querySelector(".kc-panel")!;
    panel.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
  },
  click(selector: string): void {
    (document.querySelector(selector) as HTMLElement).click();
  },
};
window.composerWebview = composerWebview;
