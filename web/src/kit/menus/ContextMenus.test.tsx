import { act, cleanup, configure, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getDb } from "../../core/db/database";
import { setBridgeForTests } from "../../host";
import { FakeBridge } from "../../host/fakeBridge";
import { clearEmailProvidersForTests, setEmailProviderForTests } from "../../services/emailProviders";
import { useAccountStore } from "../../stores/accountStore";
import { useComposerStore } from "../../stores/composerStore";
import { useContextMenuStore } from "../../stores/contextMenuStore";
import { useLabelStore } from "../../stores/labelStore";
import { useThreadStore } from "../../stores/threadStore";
import { useUiStore } from "../../stores/uiStore";
import { labelsOf, scriptedProvider, seedThread } from "../../testing/actionTestKit";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { threadRecord } from "../../testing/threadRecords";
import { openThreadWindow, threadWindowLabel } from "../thread/threadWindow";
import { ContextMenu, placeInside, placeSubmenu, type ContextMenuItem } from "./ContextMenu";
import { ContextMenuHost } from "./ContextMenus";

const host = useSqliteHost({ migrated: true });
captureConsole();
configure({ asyncUtilTimeout: 5_000 });

const A = "a1";
const label = (id: string, name: string) => ({ id, accountId: A, name, type: "user", colorBg: null, colorFg: null, sortOrder: 0 }) as never;

beforeEach(async () => {
  await (await getDb()).execute("INSERT INTO accounts (id, email, provider) VALUES ($1, 'me@own.se', 'imap')", [A]);
  useAccountStore.setState({
    accounts: [{ id: A, email: "me@own.se", displayName: null, avatarUrl: null, isActive: true, provider: "imap" }],
    activeAccountId: A,
  });
  setEmailProviderForTests(A, scriptedProvider());
  useLabelStore.setState({ labels: [label("L1", "Kunder"), label("L2", "Leverantörer")] });
});
afterEach(() => {
  cleanup();
  clearEmailProvidersForTests();
  useContextMenuStore.getState().closeMenu();
  useThreadStore.setState({ threads: [], threadMap: new Map(), selectedThreadIds: new Set(), selectedThreadId: null });
});

const menuItems = () => Array.from(document.querySelectorAll("[role=menu]:not([data-submenu-portal]) [data-menu-item]"));
const entry = (id: string) => document.querySelector<HTMLElement>(`[data-menu-item="${id}"]`)!;
const label_ = (id: string) => entry(id).querySelector(".flex-1")!.textContent;

describe("placement", () => {
  const view = { width: 1000, height: 700 };
  it.each([
    ["at the pointer when it fits", { x: 100, y: 100 }, { x: 100, y: 100 }],
    ["4 px inside the bottom-right corner", { x: 999, y: 699 }, { x: 1000 - 220 - 4, y: 700 - 300 - 4 }],
    ["never closer than 4 px to the top left", { x: 0, y: 0 }, { x: 4, y: 4 }],
  ])("%s", (_, at, expected) => expect(placeInside(at, { width: 220, height: 300 }, view)).toEqual(expected));

  it.each([
    ["on the right of its entry", { left: 100, right: 300, top: 50 }, { x: 300, y: 50 }],
    ["on the left when the right has no room", { left: 800, right: 1000, top: 50 }, { x: 620, y: 50 }],
    ["moved up from the bottom", { left: 100, right: 300, top: 650 }, { x: 300, y: 700 - 200 - 4 }],
  ])("a submenu %s", (_, rect, expected) => expect(placeSubmenu(rect, { width: 180, height: 200 }, view)).toEqual(expected));
});

describe("keys", () => {
  const items: ContextMenuItem[] = [
    { id: "a", label: "A" },
    { id: "s1", label: "", separator: true },
    { id: "b", label: "B", action: vi.fn() },
    { id: "s2", label: "", separator: true },
    { id: "s3", label: "", separator: true },
  ];
  const highlighted = () => Array.from(document.querySelectorAll("[data-menu-item]")).find((e) => e.className.includes("bg-bg-hover"))?.getAttribute("data-menu-item") ?? null;

  it("skips separators, stays put where only separators follow, and does nothing on ArrowUp with none highlighted", () => {
    const onClose = vi.fn();
    const outside = vi.fn();
    window.addEventListener("keydown", outside);
    render(<ContextMenu items={items} position={{ x: 10, y: 10 }} onClose={onClose} />);
    const keys: Array<string | null> = [];
    for (const key of ["ArrowUp", "ArrowDown", "ArrowDown", "ArrowDown", "ArrowUp"]) {
      fireEvent.keyDown(window, { key });
      keys.push(highlighted());
    }
    expect(keys).toEqual([null, "a", "b", "b", "a"]);
    fireEvent.keyDown(window, { key: "ArrowDown" });
    fireEvent.keyDown(window, { key: "Enter" });
    expect(items[2]!.action).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
    // The menu's keys go no further; others pass.
    fireEvent.keyDown(window, { key: "x" });
    expect(outside.mock.calls.map((c) => (c[0] as KeyboardEvent).key)).toEqual(["x"]);
    window.removeEventListener("keydown", outside);
  });
});

describe("submenus by pointer", () => {
  const child = (id: string): ContextMenuItem => ({ id, label: id.toUpperCase(), action: vi.fn() });
  const items = (): ContextMenuItem[] => [
    { id: "plain", label: "Plain", action: vi.fn() },
    { id: "sub", label: "Sub", children: [child("s-a"), child("s-b")] },
    { id: "off", label: "Off", disabled: true, children: [child("o-a")] },
    { id: "sub2", label: "Sub 2", children: [child("t-a")] },
  ];
  const submenu = () => document.querySelector("[data-submenu-portal]");
  /** The ids of the open submenu's entries, or null with none open. */
  const opened = () => (submenu() ? Array.from(submenu()!.querySelectorAll("[data-menu-item]")).map((e) => e.getAttribute("data-menu-item")) : null);
  const hover = (id: string) => fireEvent.mouseEnter(entry(id));
  const wait = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  const show = (onClose = vi.fn()) => {
    render(<ContextMenu items={items()} position={{ x: 10, y: 10 }} onClose={onClose} />);
    return onClose;
  };

  // Each step: what the pointer does, then the milliseconds waited, then the submenu seen.
  type Step = [string, number, string[] | null];
  const S = ["s-a", "s-b"];
  it.each<[string, Step[]]>([
    ["opens 100 ms after entering an entry with children, not before", [["sub", 99, null], ["", 1, S]]],
    ["closes 300 ms after entering another entry, not before", [["sub", 100, S], ["plain", 299, S], ["", 1, null]]],
    ["stays when the pointer reaches the submenu before the close", [["sub", 100, S], ["plain", 250, S], ["panel", 1_000, S]]],
    ["never opens when the pointer leaves within 100 ms", [["sub", 60, null], ["plain", 1_000, null]]],
    ["switches to the next entry's submenu after its own 100 ms", [["sub", 100, S], ["sub2", 99, S], ["", 1, ["t-a"]]]],
    ["re-entering the open entry cancels its close", [["sub", 100, S], ["plain", 200, S], ["sub", 1_000, S]]],
    ["never opens for a disabled entry, and closes the open one", [["sub", 100, S], ["off", 299, S], ["", 1, null], ["", 1_000, null]]],
  ])("%s", (_, steps) => {
    show();
    const seen = steps.map(([what, ms]) => {
      if (what === "panel") fireEvent.mouseEnter(submenu()!);
      else if (what) hover(what);
      wait(ms);
      return opened();
    });
    expect(seen).toEqual(steps.map(([, , expected]) => expected));
  });

  it("opens and closes on clicks at once, ignores a disabled entry, and closes only on presses outside both panels", () => {
    const onClose = show();
    fireEvent.click(entry("sub"));
    expect(opened()).toEqual(["s-a", "s-b"]);
    fireEvent.click(entry("sub"));
    expect(opened()).toBeNull();
    fireEvent.click(entry("off"));
    expect(opened()).toBeNull();
    fireEvent.click(entry("sub"));
    fireEvent.mouseDown(entry("s-b"));
    fireEvent.mouseDown(entry("plain"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.body);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("opens by Arrow Right or Enter on an enabled entry with children, closes by Arrow Left", () => {
    const onClose = show();
    const key = (k: string) => fireEvent.keyDown(window, { key: k });
    key("ArrowDown");
    key("ArrowRight");
    expect(opened()).toBeNull();
    key("ArrowDown");
    key("ArrowRight");
    expect(opened()).toEqual(["s-a", "s-b"]);
    key("ArrowLeft");
    expect(opened()).toBeNull();
    key("Enter");
    expect(opened()).toEqual(["s-a", "s-b"]);
    key("ArrowLeft");
    key("ArrowDown");
    key("ArrowRight");
    key("Enter");
    expect(opened()).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("a plain submenu entry runs and closes the whole menu", () => {
    const onClose = show();
    const list = items();
    cleanup();
    render(<ContextMenu items={list} position={{ x: 10, y: 10 }} onClose={onClose} />);
    fireEvent.click(entry("sub"));
    fireEvent.click(entry("s-b"));
    expect(list[1]!.children![1]!.action).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("sidebar menus", () => {
  const ids = () => Array.from(document.querySelectorAll("[role=menu] [data-menu-item], [role=menu] [role=separator]")).map((e) => e.getAttribute("data-menu-item") ?? "—");

  it("the label menu: sync, a rule, edit and a red delete, each calling the row's own operation and closing", () => {
    const onEdit = vi.fn();
    const onDelete = vi.fn();
    render(<ContextMenuHost />);
    const open = () => act(() => useContextMenuStore.getState().openMenu("sidebarLabel", { x: 5, y: 5 }, { labelId: "L1", onEdit, onDelete }));
    open();
    expect(ids()).toEqual(["sync-folder", "—", "edit-label", "delete-label"]);
    expect(["sync-folder", "edit-label", "delete-label"].map(label_)).toEqual(["Sync this folder", "Edit label", "Delete label"]);
    expect(entry("delete-label").className).toContain("text-danger");
    expect(entry("edit-label").className).not.toContain("text-danger");
    fireEvent.click(entry("edit-label"));
    expect([onEdit.mock.calls.length, onDelete.mock.calls.length, useContextMenuStore.getState().menuType]).toEqual([1, 0, null]);
    open();
    fireEvent.click(entry("delete-label"));
    expect([onEdit.mock.calls.length, onDelete.mock.calls.length, useContextMenuStore.getState().menuType]).toEqual([1, 1, null]);
  });

  it("the navigation menu holds only the sync entry", () => {
    render(<ContextMenuHost />);
    act(() => useContextMenuStore.getState().openMenu("sidebarNav", { x: 5, y: 5 }, { navId: "starred" }));
    expect(ids()).toEqual(["sync-folder"]);
    expect(label_("sync-folder")).toBe("Sync this folder");
  });

  it.each([
    ["label", "sidebarLabel", { labelId: "L1" }],
    ["navigation", "sidebarNav", { navId: "inbox" }],
  ] as const)("the %s menu's sync does nothing without an active account", (_, type, data) => {
    useAccountStore.setState({ activeAccountId: null });
    useUiStore.getState().setSyncingFolder(null);
    render(<ContextMenuHost />);
    act(() => useContextMenuStore.getState().openMenu(type, { x: 5, y: 5 }, data));
    fireEvent.click(entry("sync-folder"));
    expect([useUiStore.getState().isSyncingFolder, useContextMenuStore.getState().menuType]).toEqual([null, null]);
  });
});

function seedList(ids: string[], selected: string[] = []) {
  const threads = ids.map((id, i) => threadRecord(id, { accountId: A, isRead: i % 2 === 0, isStarred: i === 0, labelIds: ["INBOX", ...(i === 0 ? ["L1"] : [])] }));
  useThreadStore.setState({ threads, threadMap: new Map(threads.map((t) => [t.id, t])), selectedThreadIds: new Set(selected) });
}

describe("thread menu", () => {
  it("three selected and one of them right-clicked: the answers dimmed, the toggles generic, each target's own state flipped", async () => {
    for (const id of ["t1", "t2", "t3"]) await seedThread({ threadId: id, isRead: id !== "t2", messages: [[`${id}-m`, null]] });
    seedList(["t1", "t2", "t3"], ["t1", "t2", "t3"]);
    render(<ContextMenuHost />);
    act(() => useContextMenuStore.getState().openMenu("thread", { x: 20, y: 20 }, { threadId: "t2" }));
    expect(["reply", "reply-all", "forward", "pop-out"].map((id) => entry(id).getAttribute("aria-disabled"))).toEqual(["true", "true", "true", "true"]);
    expect(["toggle-read", "toggle-star", "toggle-pin", "toggle-mute"].map(label_)).toEqual(["Mark as Unread", "Star", "Pin", "Mute"]);
    fireEvent.click(entry("toggle-read"));
    await waitFor(async () => {
      const rows = await (await getDb()).select<{ id: string; is_read: number }>("SELECT id, is_read FROM threads ORDER BY id");
      // t1 and t3 were read (seedList marks even positions read), t2 unread: each flipped.
      expect(rows.map((r) => [r.id, r.is_read])).toEqual([["t1", 0], ["t2", 1], ["t3", 0]]);
    });
  });

  it("right-clicking an unselected thread acts on it alone", async () => {
    for (const id of ["t1", "t2", "t3"]) await seedThread({ threadId: id, labels: ["INBOX"], messages: [[`${id}-m`, null]] });
    seedList(["t1", "t2", "t3"], ["t1", "t2"]);
    render(<ContextMenuHost />);
    act(() => useContextMenuStore.getState().openMenu("thread", { x: 20, y: 20 }, { threadId: "t3" }));
    expect(entry("reply").getAttribute("aria-disabled")).toBeNull();
    fireEvent.click(entry("archive"));
    await waitFor(async () => expect(await labelsOf("t3")).toEqual([]));
    expect(await labelsOf("t1")).toEqual(["INBOX"]);
  });

  it("a label toggle keeps the submenu open and moves its mark; a category closes the menu and fires one sync-done", async () => {
    await seedThread({ threadId: "t1", labels: ["INBOX", "L1"], messages: [["t1-m", null]] });
    seedList(["t1"]);
    render(<ContextMenuHost />);
    act(() => useContextMenuStore.getState().openMenu("thread", { x: 20, y: 20 }, { threadId: "t1" }));
    fireEvent.click(entry("apply-label"));
    const marks = () => ["label-L1", "label-L2"].map((id) => entry(id).querySelector("svg") !== null);
    expect(marks()).toEqual([true, false]);
    fireEvent.click(entry("label-L2"));
    expect(useContextMenuStore.getState().menuType).toBe("thread");
    await waitFor(() => expect(marks()).toEqual([true, true]));
    await waitFor(async () => expect(await labelsOf("t1")).toEqual(["INBOX", "L1", "L2"]));

    const done = vi.fn();
    window.addEventListener("dariv-sync-done", done);
    fireEvent.click(entry("move-to-category"));
    fireEvent.click(entry("cat-Updates"));
    expect(useContextMenuStore.getState().menuType).toBeNull();
    await waitFor(() => expect(done).toHaveBeenCalledTimes(1));
    window.removeEventListener("dariv-sync-done", done);
  });

  it("reply leaves out the own address and does not double the prefix", async () => {
    await seedThread({ threadId: "t1", messages: [["t1-m", null]] });
    await (await getDb()).execute(
      "UPDATE messages SET from_address = 'ann@kund.se', to_addresses = 'me@own.se, bo@kund.se', subject = 'Re: Offert' WHERE id = 't1-m'",
    );
    seedList(["t1"]);
    render(<ContextMenuHost />);
    act(() => useContextMenuStore.getState().openMenu("thread", { x: 20, y: 20 }, { threadId: "t1" }));
    fireEvent.click(entry("reply-all"));
    await waitFor(() => expect(useComposerStore.getState().isOpen).toBe(true));
    const c = useComposerStore.getState();
    expect([c.mode, c.to, c.subject]).toEqual(["replyAll", ["ann@kund.se", "bo@kund.se"], "Re: Offert"]);
  });

  it("a thread missing from the list opens an empty menu", () => {
    seedList(["t1"]);
    render(<ContextMenuHost />);
    act(() => useContextMenuStore.getState().openMenu("thread", { x: 20, y: 20 }, { threadId: "gone" }));
    expect(document.querySelector("[role=menu]")).not.toBeNull();
    expect(menuItems()).toHaveLength(0);
  });
});

describe("message menu", () => {
  it.each([
    ["with an account", { accountId: A }, ["reply", "reply-all", "forward", "copy-text", "view-source"]],
    ["without an account", {}, ["reply", "reply-all", "forward", "copy-text"]],
  ])("%s", (_, extra, expected) => {
    render(<ContextMenuHost />);
    act(() => useContextMenuStore.getState().openMenu("message", { x: 5, y: 5 }, { messageId: "m1", threadId: "t1", ...extra }));
    expect(menuItems().map((e) => e.getAttribute("data-menu-item"))).toEqual(expected);
  });
});

describe("thread windows", () => {
  it("labels with '_' for characters a label may not hold, and focuses a window that is open", async () => {
    expect(threadWindowLabel("<abc.123@mail.se>", A)).toMatch(/^thread-_abc_123_mail_se_-[0-9a-f]{8}$/);
    // Ids that differ only in replaced characters, and one id in two accounts, get windows of their own.
    const labels = [threadWindowLabel("x+y", A), threadWindowLabel("x/y", A), threadWindowLabel("x+y", "a2")];
    expect(new Set(labels).size).toBe(3);
    expect(threadWindowLabel("x+y", A)).toBe(labels[0]);
    const bridge = new FakeBridge();
    const open = new Set<string>();
    bridge.handle("plugin:window|list", () => [...open]);
    bridge.handle("plugin:window|create", (args) => void open.add((args as { label: string }).label));
    bridge.handle("plugin:window|set_focus", () => null);
    setBridgeForTests(bridge);
    try {
      const thread = { id: "a@b.c", accountId: A, subject: null };
      await openThreadWindow(thread);
      await openThreadWindow(thread);
      const label = threadWindowLabel("a@b.c", A);
      expect(label.startsWith("thread-a_b_c-")).toBe(true);
      expect(bridge.calls.filter((c) => /create|set_focus/.test(c.name)).map((c) => [c.name, c.args])).toEqual([
        ["plugin:window|create", { label, url: "index.html?thread=a%40b.c&account=a1", title: "Thread", width: 800, height: 700, center: true }],
        ["plugin:window|set_focus", { label }],
      ]);
    } finally {
      setBridgeForTests(host());
    }
  });
});
