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
    expect(threadWindowLabel("<abc.123@mail.se>")).toBe("thread-_abc_123_mail_se_");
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
      expect(bridge.calls.filter((c) => /create|set_focus/.test(c.name)).map((c) => [c.name, c.args])).toEqual([
        ["plugin:window|create", { label: "thread-a_b_c", url: "index.html?thread=a%40b.c&account=a1", title: "Thread", width: 800, height: 700, center: true }],
        ["plugin:window|set_focus", { label: "thread-a_b_c" }],
      ]);
    } finally {
      setBridgeForTests(host());
    }
  });
});
