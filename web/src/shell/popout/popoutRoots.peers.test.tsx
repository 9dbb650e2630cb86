/**
 * The compose and thread windows' roots on a migrated database in `dariv-hostd`: what each window
 * reads from its address, the appearance it takes from the settings, the account it works for,
 * and the windows it opens in turn (the window service is recorded: the headless host has none).
 */
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { batchExecute } from "../../core/db/batchExecute";
import { getSetting, setSetting } from "../../core/settings/settings";
import { setBridgeForTests } from "../../host";
import { composeWindowUrl } from "../../kit/composer/composeWindowUrl";
import { startPendingSend, usePendingSends } from "../../kit/composer/pendingSends";
import { openThreadWindow } from "../../kit/thread/threadWindow";
import { useAccountStore } from "../../stores/accountStore";
import { useComposerStore } from "../../stores/composerStore";
import { useUiStore } from "../../stores/uiStore";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { captureConsole } from "../../testing/harness";
import { hostdMissing } from "../../testing/hostdBridge";
import { WindowRecorder } from "../../testing/windowRecorder";
import { ComposerPopoutRoot } from "./ComposerPopoutRoot";
import { ThreadPopoutRoot } from "./ThreadPopoutRoot";

vi.mock("../../kit/composer/aiServices", async () => (await import("../../kit/composer/__fixtures__/aiStandIn")).aiStandIn());
vi.mock("../../kit/thread/threadAiServices", async () => (await import("../../kit/thread/__fixtures__/aiOff")).aiOff());
configure({ asyncUtilTimeout: 20_000 });

const A = "acc-a";
const B = "acc-b";
const FIELDS = { mode: "new" as const, to: [] as string[], cc: [] as string[], bcc: [] as string[], subject: "", threadId: null, inReplyToMessageId: null, draftId: null, fromEmail: null };

const editor = () => document.querySelector(".kc-editor .tiptap") as HTMLElement | null;
const query = (url: string) => url.slice("index.html".length);

describe.skipIf(hostdMissing())("the pop-out windows' roots", () => {
  const peer = useDbPeer(migratedHostd);
  captureConsole();
  let windows: WindowRecorder;

  beforeEach(async () => {
    windows = new WindowRecorder(peer().bridge);
    setBridgeForTests(windows);
    useComposerStore.getState().closeComposer();
    usePendingSends.setState({ sends: [] });
    useAccountStore.setState({ accounts: [], activeAccountId: null });
    useUiStore.setState({ theme: "system", fontScale: "default", colorTheme: "indigo" });
    await batchExecute([
      { sql: "INSERT INTO accounts (id, email, display_name, provider) VALUES ($1, 'a@example.se', 'A', 'imap')", params: [A] },
      { sql: "INSERT INTO accounts (id, email, display_name, provider) VALUES ($1, 'b@example.se', 'B', 'imap')", params: [B] },
    ]);
  });
  afterEach(() => {
    cleanup();
    document.documentElement.className = "";
    document.documentElement.removeAttribute("style");
  });

  describe("compose window", () => {
    it("opens its composer full-page with the content and account it was written with", async () => {
      const body = "<p>Hej å 🙂 — ✓</p>";
      const url = composeWindowUrl({ ...FIELDS, to: ["x@example.se", "y@example.se"], cc: ["c@example.se"], subject: "Möte", fromEmail: "alias@example.se" }, body, B);
      render(<ComposerPopoutRoot search={query(url)} />);
      expect(screen.getByText("Loading composer...")).toBeTruthy();
      await waitFor(() => expect(editor()?.innerHTML).toContain("Hej å 🙂 — ✓"));
      const s = useComposerStore.getState();
      expect([s.to, s.cc, s.subject, s.fromEmail, s.viewMode, s.showCcBcc]).toEqual([["x@example.se", "y@example.se"], ["c@example.se"], "Möte", "alias@example.se", "fullpage", true]);
      expect(useAccountStore.getState().activeAccountId).toBe(B);
      // The window's choice is its own: the main window's saved account stays unwritten.
      expect(await getSetting("active_account_id")).toBeNull();
    });

    it.each([
      ["no body", "?compose=true&to=x@example.se"],
      ["a body that is no base64", "?compose=true&body=%C3%A5%21%21"],
      ["an account that is gone", `?compose=true&accountId=gone`],
    ])("with %s: an empty editor, no error, the first account", async (_name, search) => {
      render(<ComposerPopoutRoot search={search} />);
      await waitFor(() => expect(editor()).not.toBeNull());
      expect(editor()!.textContent).toBe("");
      expect(screen.queryByText("Failed to load composer")).toBeNull();
      expect(useAccountStore.getState().activeAccountId).toBe(A);
    });

    it.each([
      ["unknown values keep the defaults", { theme: "sepia", font_size: "huge", color_theme: "plaid" }, { theme: "system", fontScale: "default", colorTheme: "indigo" }, false],
      ["known values are taken", { theme: "dark", font_size: "large", color_theme: "rose" }, { theme: "dark", fontScale: "large", colorTheme: "rose" }, true],
    ])("appearance: %s", async (_name, settings, expected, dark) => {
      for (const [key, value] of Object.entries(settings)) await setSetting(key, value);
      render(<ComposerPopoutRoot search="?compose=true" />);
      await waitFor(() => expect(editor()).not.toBeNull());
      const ui = useUiStore.getState();
      expect({ theme: ui.theme, fontScale: ui.fontScale, colorTheme: ui.colorTheme }).toEqual(expected);
      const root = document.documentElement;
      expect(root.classList.contains(`font-scale-${expected.fontScale}`)).toBe(true);
      expect(root.classList.contains("dark")).toBe(dark);
      expect(root.style.getPropertyValue("--color-accent") !== "").toBe(expected.colorTheme !== "indigo");
    });

    it("'Open in new window' inside the window opens a further one with the content and empties this one", async () => {
      const url = composeWindowUrl({ ...FIELDS, to: ["x@example.se"], subject: "Vidare" }, "<p>Text som flyttar</p>", B);
      render(<ComposerPopoutRoot search={query(url)} />);
      await waitFor(() => expect(editor()?.innerHTML).toContain("Text som flyttar"));
      fireEvent.click(screen.getByTitle("Open in new window"));
      await waitFor(() => expect(windows.created).toHaveLength(1));
      const opened = windows.created[0]!;
      expect(opened).toMatchObject({ label: expect.stringMatching(/^compose-\d+$/), title: "Vidare", width: 700, height: 650, center: true });
      const next = new URLSearchParams(opened.url.slice("index.html?".length));
      expect([next.get("to"), next.get("subject"), next.get("accountId")]).toEqual(["x@example.se", "Vidare", B]);
      await waitFor(() => expect(useComposerStore.getState().isOpen).toBe(false));
      expect(editor()).toBeNull();
    });
  });

  it("asked before closing, sends what waits out its undo delay at once, then answers", async () => {
    render(<ComposerPopoutRoot search="?compose=true" />);
    await waitFor(() => expect(editor()).not.toBeNull());
    const delivered: string[] = [];
    let finish: () => void = () => undefined;
    act(() => {
      startPendingSend({
        delayMs: 60_000,
        deliver: () => {
          delivered.push("sent");
          return new Promise<void>((resolve) => (finish = resolve));
        },
        restore: () => undefined,
      });
    });
    const answers = () => windows.calls.filter((c) => c.name === "plugin:event|emit" && (c.args as { event: string }).event === "dariv-exit-ready");
    act(() => windows.fire("dariv://before-exit"));
    await waitFor(() => expect(delivered).toEqual(["sent"]));
    // The window waits for the delivery before it lets the host close it.
    expect(answers()).toEqual([]);
    act(() => finish());
    await waitFor(() => expect(answers()).toHaveLength(1));
    expect(usePendingSends.getState().sends).toEqual([]);
  });

  describe("thread window", () => {
    const seedThread = (id: string, account: string, withMessage: boolean) =>
      batchExecute([
        { sql: "INSERT INTO threads (id, account_id, subject, snippet, last_message_at, message_count) VALUES ($1, $2, 'Offert på tak', 'snip', $3, $4)", params: [id, account, withMessage ? 1_700_000_000_000 : null, withMessage ? 1 : 0] },
        ...(withMessage
          ? [
              {
                sql: "INSERT INTO messages (id, account_id, thread_id, from_address, from_name, subject, date, body_html) VALUES ('m1', $1, $2, 'asa@kund.se', 'Åsa', 'Offert på tak', 1700000000000, '<p>Brödtext</p>')",
                params: [account, id],
              },
            ]
          : []),
      ]);

    it.each([
      ["an empty thread", "?thread=&account=acc-a"],
      ["an empty account", "?thread=t1&account="],
    ])("%s: the missing parameter text, and nothing read", async (_name, search) => {
      const before = windows.calls.length;
      render(<ThreadPopoutRoot search={search} />);
      expect(await screen.findByText("Missing thread or account parameter")).toBeTruthy();
      expect(windows.calls.slice(before).filter((c) => c.name.startsWith("plugin:sql"))).toEqual([]);
    });

    it("an account that is gone: Thread not found", async () => {
      await seedThread("t1", B, true);
      await batchExecute([{ sql: "DELETE FROM accounts WHERE id = $1", params: [B] }]);
      render(<ThreadPopoutRoot search="?thread=t1&account=acc-b" />);
      expect(await screen.findByText("Thread not found")).toBeTruthy();
    });

    it.each([
      ["with its message", true],
      ["without messages", false],
    ])("opens the second account's thread %s, active without saving the choice", async (_name, withMessage) => {
      await seedThread("t+1/x", B, withMessage);
      render(<ThreadPopoutRoot search={`?thread=${encodeURIComponent("t+1/x")}&account=${B}`} />);
      expect(screen.getByText("Loading thread...")).toBeTruthy();
      expect(await screen.findByText("Offert på tak")).toBeTruthy();
      // Bodies are drawn in frames of their own.
      if (withMessage) await waitFor(() => expect(document.querySelector("iframe")?.contentDocument?.body?.innerHTML ?? "").toContain("Brödtext"));
      else expect(document.querySelector("iframe")).toBeNull();
      expect(useAccountStore.getState().activeAccountId).toBe(B);
      expect(await getSetting("active_account_id")).toBeNull();
    });

    it("ids differing only in '+' and '/' open two windows; opening one again focuses it", async () => {
      await act(async () => {
        await openThreadWindow({ id: "x+y", accountId: A, subject: "Ett" });
        await openThreadWindow({ id: "x/y", accountId: A, subject: null });
        await openThreadWindow({ id: "x+y", accountId: A, subject: "Ett" });
      });
      expect(windows.created.map((w) => [w.url, w.title])).toEqual([
        ["index.html?thread=x%2By&account=acc-a", "Ett"],
        ["index.html?thread=x%2Fy&account=acc-a", "Thread"],
      ]);
      expect(windows.focused).toEqual([windows.created[0]!.label]);
    });
  });
});
