/**
 * The earlier frame's sidebar on a real database: which items and sections show for a stored
 * configuration, the label list's fold, the split inbox's active rows, the reload after syncs,
 * the account switcher, and what a thread drop does to the threads' labels.
 */
import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { insertAccount } from "../../core/accounts/accounts";
import { upsertLabel } from "../../core/data/labels";
import { getDb } from "../../core/db/database";
import { insertSmartFolder } from "../../core/search/smartFolders";
import { dropChanges, layoutNavItems, NAV_ITEMS } from "../../kit/frame/navItems";
import { clearEmailProvidersForTests, setEmailProviderForTests } from "../../services/emailProviders";
import { useAccountStore, type AccountSummary } from "../../stores/accountStore";
import { useLabelStore } from "../../stores/labelStore";
import { useSmartFolderStore } from "../../stores/smartFolderStore";
import { registerThreadNavigation } from "../../stores/threadNavigation";
import { useThreadStore } from "../../stores/threadStore";
import { useUiStore } from "../../stores/uiStore";
import { labelsOf, scriptedProvider, seedThread } from "../../testing/actionTestKit";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { captureConsole } from "../../testing/harness";
import { threadRecord } from "../../testing/threadRecords";
import { AccountSwitcher } from "./AccountSwitcher";
import { Sidebar, SYNC_RELOAD_MS } from "./Sidebar";
import { applyThreadDrop, dragCountText } from "./ThreadDragContext";

// A loaded two-core machine can take seconds for one host round trip.
vi.setConfig({ testTimeout: 60_000 });
configure({ asyncUtilTimeout: 30_000 });

const account = (patch: Partial<AccountSummary> = {}): AccountSummary => ({
  id: "a1",
  email: "ada@example.org",
  displayName: "Ada",
  avatarUrl: null,
  isActive: true,
  provider: "imap",
  ...patch,
});

let route = { view: "settings", category: "Primary" };
function atRoute(view: string, category = "Primary") {
  route = { view, category };
}

const navItemIds = () => [...document.querySelectorAll("[data-nav-id]")].map((e) => e.getAttribute("data-nav-id"));
const section = (name: string) => document.querySelector(`[data-section="${name}"]`);

describe("the sidebar's layout rules", () => {
  it.each<[string, unknown[] | null, string[], boolean, boolean]>([
    ["no configuration", null, NAV_ITEMS.slice(0, 11).map((i) => i.id), true, true],
    [
      "a configuration written before Attachments existed",
      [
        { id: "sent", visible: true },
        { id: "inbox", visible: true },
        { id: "labels", visible: false },
        { id: "starred", visible: false },
        ...["snoozed", "drafts", "trash", "spam", "all", "tasks", "calendar"].map((id) => ({ id, visible: true })),
        { id: "gone", visible: true },
      ],
      ["sent", "inbox", "snoozed", "drafts", "trash", "spam", "all", "tasks", "calendar", "attachments"],
      true,
      false,
    ],
    ["malformed entries skipped", [{ id: "inbox" }, "trash", null, { id: "smart-folders", visible: false }], NAV_ITEMS.slice(0, 11).map((i) => i.id), false, true],
  ])("%s", (_case, config, ids, smart, labels) => {
    const layout = layoutNavItems(config);
    expect(layout.items.map((i) => i.id)).toEqual(ids);
    expect([layout.showSmartFolders, layout.showLabels]).toEqual([smart, labels]);
  });

  it.each<[string, string, string[], string[]]>([
    ["inbox threads on Trash", "trash|inbox", ["TRASH"], ["INBOX"]],
    ["All Mail threads on a label", "L1|all", ["L1"], []],
    ["All Mail threads on Trash", "trash|all", ["TRASH"], []],
    ["a label's threads on another label", "L2|L1", ["L2"], ["L1"]],
    ["inbox threads on the inbox", "inbox|inbox", [], []],
    ["inbox threads on All Mail", "all|inbox", [], []],
    ["on Snoozed, which has no wake time to give", "snoozed|inbox", [], []],
    ["on Sent", "sent|inbox", [], []],
    ["on Drafts", "drafts|inbox", [], []],
    ["on Tasks", "tasks|inbox", [], []],
    ["on Attachments", "attachments|inbox", [], []],
    ["a smart folder's threads on a label: the search is no label", "L1|smart-folder:f1", ["L1"], []],
    ["a smart folder's threads on Trash", "trash|smart-folder:f1", ["TRASH"], []],
    ["starred threads on Spam", "spam|starred", ["SPAM"], ["STARRED"]],
  ])("a drop of %s", (_case, pair, add, remove) => {
    const [target, source] = pair.split("|") as [string, string];
    expect(dropChanges(target, source)).toEqual({ add, remove });
  });

  it("counts the dragged conversations in the pill", () => {
    expect([dragCountText(1), dragCountText(3)]).toEqual(["1 conversation", "3 conversations"]);
  });
});

describe("the sidebar on dariv-hostd", () => {
  useDbPeer(migratedHostd);
  captureConsole();

  beforeEach(async () => {
    atRoute("settings");
    registerThreadNavigation({
      getCurrentThreadId: () => null,
      getCurrentView: () => route.view,
      getCurrentCategory: () => route.category,
      openThread: () => undefined,
      navigateToView: () => undefined,
    });
    await insertAccount({ id: "a1", email: "ada@example.org", provider: "imap" });
    useAccountStore.setState({ accounts: [account()], activeAccountId: "a1" });
    useUiStore.setState({ sidebarNavConfig: null, inboxViewMode: "unified", pendingOpsCount: 0, isSyncingFolder: null });
    useLabelStore.setState({ labels: [] });
    useSmartFolderStore.setState({ folders: [], unreadCounts: {} });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    registerThreadNavigation(null);
    clearEmailProvidersForTests();
  });

  const seedLabels = async (n: number) => {
    for (let i = 1; i <= n; i++)
      await upsertLabel({ id: `L${i}`, accountId: "a1", name: `Label ${i}`, type: "user", colorBg: i === 1 ? "#4a86e8" : null, colorFg: null, imapFolderPath: `L${i}` });
  };

  it("drops the whole label section, header included, in both widths when the configuration hides it", async () => {
    await seedLabels(2);
    useUiStore.setState({ sidebarNavConfig: [{ id: "labels", visible: false }] });
    for (const collapsed of [false, true]) {
      const { unmount } = render(<Sidebar collapsed={collapsed} onAddAccount={() => undefined} />);
      await waitFor(() => expect(useLabelStore.getState().labels).toHaveLength(2));
      expect(section("labels")).toBeNull();
      expect(screen.queryByText("Labels")).toBeNull();
      unmount();
    }
  });

  it("collapsed with no smart folders and no labels shows neither section", async () => {
    await (await getDb()).execute("DELETE FROM smart_folders", []);
    render(<Sidebar collapsed onAddAccount={() => undefined} />);
    expect(document.querySelector("nav")?.className).toContain("w-16");
    await waitFor(() => expect(useLabelStore.getState().isLoading).toBe(false));
    expect([section("labels"), section("smart-folders")]).toEqual([null, null]);
  });

  it("lists three of four labels with a 1 more toggle that opens to the fourth and Show less", async () => {
    await seedLabels(4);
    render(<Sidebar collapsed={false} onAddAccount={() => undefined} />);
    await screen.findByText("Label 3");
    expect(screen.queryByText("Label 4")).toBeNull();
    fireEvent.click(screen.getByText("1 more"));
    expect(screen.getByText("Label 4")).toBeTruthy();
    expect(screen.getByText("Show less")).toBeTruthy();
    expect(document.querySelector("nav")?.className).toContain("w-60");
  });

  it.each<[string, string, string[]]>([
    ["Primary", "inbox", ["inbox", "category:Primary"]],
    ["Social", "inbox", ["category:Social"]],
    ["Primary", "starred", ["starred"]],
  ])("in the split inbox, with category %s on %s, marks %j active", async (category, view, active) => {
    atRoute(view, category);
    useUiStore.setState({ inboxViewMode: "split" });
    render(<Sidebar collapsed={false} onAddAccount={() => undefined} />);
    const current = [...document.querySelectorAll("[data-nav-id]")]
      .filter((row) => row.querySelector("button")?.getAttribute("aria-current") === "page")
      .map((row) => row.getAttribute("data-nav-id"));
    expect(current).toEqual(active);
    expect(navItemIds()).toContain("category:Updates");
  });

  it.each([
    ["Paperclip", "lucide-paperclip"],
    ["NoSuchIcon", "lucide-search"],
  ])("shows a smart folder whose icon is %s with %s", async (icon, cls) => {
    const id = await insertSmartFolder({ name: "Files", query: "has:attachment", accountId: "a1", icon });
    render(<Sidebar collapsed={false} onAddAccount={() => undefined} />);
    const row = await waitFor(() => {
      const found = document.querySelector(`[data-smart-folder="${id}"]`);
      if (!found) throw new Error("folder not shown yet");
      return found;
    });
    expect(row.querySelector("svg")?.getAttribute("class")).toContain(cls);
  });

  it("reloads labels once for two sync reports less than 500 ms apart, and clears the busy row", async () => {
    render(<Sidebar collapsed={false} onAddAccount={() => undefined} />);
    await waitFor(() => expect(useLabelStore.getState().isLoading).toBe(false));
    const loads = vi.fn();
    const load = useLabelStore.getState().loadLabels;
    useLabelStore.setState({ loadLabels: (id) => (loads(id), load(id)) });
    useUiStore.setState({ isSyncingFolder: "inbox" });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    act(() => {
      window.dispatchEvent(new Event("dariv-sync-done"));
      vi.advanceTimersByTime(SYNC_RELOAD_MS - 100);
      window.dispatchEvent(new Event("dariv-sync-done"));
      vi.advanceTimersByTime(SYNC_RELOAD_MS - 1);
    });
    expect(loads).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(loads).toHaveBeenCalledTimes(1);
    expect(useUiStore.getState().isSyncingFolder).toBeNull();
    vi.useRealTimers();
    useLabelStore.setState({ loadLabels: load });
  });

  it.each<[string, unknown, string]>([
    ["pending changes", 1, "1 pending change"],
    ["pending changes", 3, "3 pending changes"],
  ])("counts %s: %s", (_case, count, text) => {
    useUiStore.setState({ pendingOpsCount: count as number });
    render(<Sidebar collapsed={false} onAddAccount={() => undefined} />);
    expect(document.querySelector("[data-pending-changes]")?.textContent).toBe(text);
  });

  it("applies drops to the threads' labels in the database and takes them out of the list", async () => {
    const provider = scriptedProvider();
    setEmailProviderForTests("a1", provider);
    await seedLabels(1);
    await seedThread({ threadId: "t1", labels: ["INBOX"] });
    await seedThread({ threadId: "t2", labels: ["INBOX"] });
    await seedThread({ threadId: "t3", labels: [] });
    useThreadStore.getState().setThreads([threadRecord("t1"), threadRecord("t2"), threadRecord("t3")]);

    expect(await applyThreadDrop("trash", { threadIds: ["t1", "t2"], sourceLabel: "inbox" })).toBe(true);
    expect([await labelsOf("t1"), await labelsOf("t2")]).toEqual([["TRASH"], ["TRASH"]]);
    expect(await applyThreadDrop("L1", { threadIds: ["t3"], sourceLabel: "all" })).toBe(true);
    expect(await labelsOf("t3")).toEqual(["L1"]);
    expect(await applyThreadDrop("snoozed", { threadIds: ["t3"], sourceLabel: "L1" })).toBe(false);
    expect(await labelsOf("t3")).toEqual(["L1"]);
    expect(useThreadStore.getState().threads.map((t) => t.id)).toEqual([]);
  });

  it("stops at a refused label change, logs it, leaves the later threads and the list alone", async () => {
    const provider = scriptedProvider({ addLabel: () => Promise.reject(new Error("Mailbox refuses this label")) });
    setEmailProviderForTests("a1", provider);
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await seedThread({ threadId: "t1", labels: ["INBOX"] });
    await seedThread({ threadId: "t2", labels: ["INBOX"] });
    useThreadStore.getState().setThreads([threadRecord("t1"), threadRecord("t2")]);
    expect(await applyThreadDrop("L9", { threadIds: ["t1", "t2"], sourceLabel: "inbox" })).toBe(false);
    expect(errors.mock.calls.some((c) => c[0] === "Failed to move threads:")).toBe(true);
    expect(provider.calls.filter((c) => c.method === "addLabel")).toHaveLength(1);
    expect(await labelsOf("t2")).toEqual(["INBOX"]);
    expect(useThreadStore.getState().threads.map((t) => t.id)).toEqual(["t1", "t2"]);
    errors.mockRestore();
  });
});

describe("the account switcher", () => {
  afterEach(cleanup);

  it("has no Accounts caption for one account and names an account without display name by its local part", () => {
    useAccountStore.setState({ accounts: [account({ displayName: null, email: "grace.hopper@example.org" })], activeAccountId: "a1" });
    render(<AccountSwitcher collapsed={false} onAddAccount={() => undefined} />);
    fireEvent.click(screen.getByRole("button", { expanded: false }));
    const menu = screen.getByRole("menu");
    expect(within(menu).queryByText("Accounts")).toBeNull();
    expect(within(menu).getAllByText("grace.hopper").length).toBe(1);
  });

  it("lists two accounts under a caption and switches on a choice", () => {
    useAccountStore.setState({ accounts: [account(), account({ id: "a2", email: "cal@example.org", displayName: "Cal", provider: "caldav" })], activeAccountId: "a1" });
    render(<AccountSwitcher collapsed={false} onAddAccount={() => undefined} />);
    fireEvent.click(screen.getByRole("button", { expanded: false }));
    expect(screen.getByText("Accounts")).toBeTruthy();
    expect(screen.getByLabelText("Calendar account")).toBeTruthy();
    fireEvent.click(screen.getByText("Cal"));
    expect(useAccountStore.getState().activeAccountId).toBe("a2");
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("offers only Add Account without accounts", () => {
    useAccountStore.setState({ accounts: [], activeAccountId: null });
    const onAdd = vi.fn();
    render(<AccountSwitcher collapsed={false} onAddAccount={onAdd} />);
    fireEvent.click(screen.getByText("Add Account"));
    expect(onAdd).toHaveBeenCalledTimes(1);
  });
});
