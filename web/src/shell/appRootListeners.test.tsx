import { act, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../host";
import { FakeBridge } from "../host/fakeBridge";
import { useAccountStore, type AccountSummary } from "../stores/accountStore";
import { useUiStore } from "../stores/uiStore";
import { useSqliteHost } from "../testing/harness";
import * as sync from "../sync/syncManager";
import { AppRootView } from "./AppRoot";
import { reloadAfterAccountAdded } from "./startup";

vi.mock("../sync/syncManager", () => ({
  startBackgroundSync: vi.fn(() => Promise.resolve()),
  stopBackgroundSync: vi.fn(),
  triggerSync: vi.fn(() => Promise.resolve()),
  syncAccount: vi.fn(() => Promise.resolve()),
  onSyncStatus: vi.fn(() => () => undefined),
}));

const account = (id: string, isActive: boolean): AccountSummary => ({
  id,
  email: `${id}@example.org`,
  displayName: null,
  avatarUrl: null,
  isActive,
  provider: "imap",
});

describe("App root listeners", () => {
  let fake: FakeBridge;

  beforeEach(async () => {
    vi.mocked(sync.triggerSync).mockClear();
    // A host without a database: start-up logs its failures and still ends.
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    fake = new FakeBridge();
    setBridgeForTests(fake);
    render(
      <AppRootView pathname="/v2" redirect={() => undefined}>
        <p>page</p>
      </AppRootView>,
    );
    await screen.findByText("page");
    useAccountStore.setState({ accounts: [account("a1", true), account("a2", false), account("a3", true)], activeAccountId: "a1" });
  });

  it("asks for synchronisation of the active accounts on the tray's check-mail item and on coming online", async () => {
    fake.emit("tray-check-mail", null);
    window.dispatchEvent(new Event("offline"));
    expect(useUiStore.getState().isOnline).toBe(false);
    window.dispatchEvent(new Event("online"));
    await vi.waitFor(() => expect(vi.mocked(sync.triggerSync).mock.calls).toEqual([[["a1", "a3"]], [["a1", "a3"]]]));
    expect(useUiStore.getState().isOnline).toBe(true);
  });

  it("writes later changes of the account count to the sentinel, and nothing for other changes", async () => {
    const before = fake.calls.length;
    useAccountStore.setState((s) => ({ accounts: s.accounts.map((a) => ({ ...a, displayName: "x" })) }));
    useAccountStore.setState((s) => ({ accounts: [...s.accounts, account("a4", true)] }));
    await vi.waitFor(() =>
      expect(fake.calls.slice(before).map((c) => [c.name, c.args])).toEqual([["db_set_account_sentinel", { count: 4 }]]),
    );
  });

  it("names in each view reload the threads the folded sync reports wrote, and none once a report does not say", async () => {
    const listener = vi.mocked(sync.onSyncStatus).mock.calls.at(-1)?.[0] as sync.SyncStatusListener;
    const reloads: Array<string[] | null> = [];
    const onReload = (e: Event) => {
      const threads = (e as CustomEvent<{ threads?: ReadonlySet<string> }>).detail?.threads;
      reloads.push(threads ? [...threads].sort() : null);
    };
    window.addEventListener("dariv-sync-done", onReload);
    try {
      const ready = (accountId: string, threadIds?: string[]) =>
        act(() => listener(accountId, "syncing", { phase: "inbox_ready", current: 1, total: 9, ...(threadIds ? { threadIds } : {}) }));
      ready("a1", ["t1"]);
      expect(reloads).toEqual([["a1\nt1"]]);
      // Folded into the next reload, one a second at the start of a run.
      ready("a1", ["t2"]);
      ready("a3", ["t2", "t3"]);
      await vi.waitFor(() => expect(reloads).toHaveLength(2), { timeout: 3000 });
      expect(reloads[1]).toEqual(["a1\nt2", "a3\nt2", "a3\nt3"]);
      ready("a1", ["t4"]);
      ready("a1");
      await vi.waitFor(() => expect(reloads).toHaveLength(3), { timeout: 3000 });
      expect(reloads[2]).toBeNull();
      // The next reload names threads again.
      ready("a1", ["t5"]);
      await vi.waitFor(() => expect(reloads).toHaveLength(4), { timeout: 3000 });
      expect(reloads[3]).toEqual(["a1\nt5"]);
    } finally {
      window.removeEventListener("dariv-sync-done", onReload);
    }
  });

  it.each([
    ["a plain element", "<div id='t'>x</div>", true],
    ["a text field", "<input id='t' />", false],
    ["an element that asks for the native menu", "<div data-native-context-menu><span id='t'>x</span></div>", false],
  ])("suppresses the browser's context menu on %s: %s", (_label, html, suppressed) => {
    const holder = document.createElement("div");
    holder.innerHTML = html;
    document.body.appendChild(holder);
    const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    holder.querySelector("#t")!.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(suppressed);
    holder.remove();
  });
});

describe("App root offline banner", () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    setBridgeForTests(new FakeBridge());
  });

  it.each([
    ["/settings/general", true],
    ["/v2", false],
  ])("on %s follows the window's network state: shown %s", async (pathname, shown) => {
    render(
      <AppRootView pathname={pathname} redirect={() => undefined}>
        <p>page</p>
      </AppRootView>,
    );
    await screen.findByText("page");
    const banner = () => screen.queryByText("You're offline — changes will sync when you reconnect");

    act(() => void window.dispatchEvent(new Event("offline")));
    // The banner may arrive a moment after the event on a loaded machine: wait for it where it belongs.
    if (shown) await screen.findByText("You're offline — changes will sync when you reconnect");
    else expect(banner()).toBeNull();
    act(() => void window.dispatchEvent(new Event("online")));
    expect(banner()).toBeNull();
  });
});

describe("after an account was added", () => {
  const host = useSqliteHost();

  it("reloads the accounts, syncs the new one at once and restarts background sync without a run", async () => {
    const { runMigrations } = await import("../core/db/runMigrations");
    await runMigrations();
    const db = host().openDirect();
    db.prepare(
      "INSERT INTO accounts (id, email, provider, is_active, sort_order) VALUES ('a1', 'a@x.se', 'imap', 1, 1), ('a2', 'b@x.se', 'imap', 0, 2), ('new', 'n@x.se', 'imap', 1, 3)",
    ).run();
    db.close();

    await reloadAfterAccountAdded();

    expect(useAccountStore.getState().accounts.map((a) => a.id)).toEqual(["a1", "a2", "new"]);
    expect(vi.mocked(sync.syncAccount)).toHaveBeenCalledWith("new");
    expect(vi.mocked(sync.startBackgroundSync)).toHaveBeenLastCalledWith(["a1", "new"], true);
  });
});
