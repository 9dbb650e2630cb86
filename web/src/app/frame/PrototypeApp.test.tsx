import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../../host";
import { FakeBridge } from "../../host/fakeBridge";
import { CatalogueProvider, i18n } from "../../locales";
import { useAccountStore, type AccountSummary } from "../../stores/accountStore";
import type { AddViewDialogProps } from "../pickers/ManageViewsDialog";
import type { ProgressFooterProps } from "../list/ProgressFooter";
import type { SettingsModalProps } from "../settings/SettingsModal";
import type { ThreadListProps } from "../list/ThreadList";
import type { SnoozePaletteProps } from "../pickers/SnoozePalette";
import type { ThreadContextMenuProps } from "../pickers/ThreadContextMenu";
import type { ThreadPopoutProps } from "../pickers/ThreadPopout";
import type { MailViewProps } from "../reading/MailView";
import type { ReplyForwardComposerProps } from "../compose/ReplyForwardComposer";
import type { V2Message } from "../reading/useThreadMessages";
import { createMemoryComposeDraftStore } from "../../testing/memoryComposeDrafts";
import { setComposeDraftStoreForTests } from "../../core/data/composeDrafts";
import { resetUndoStackForTests } from "../../core/actions/undoStack";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import { toastHub } from "../../core/toastHub";
import type { V2Thread } from "../list/useV2Threads";
import { listThread } from "../../testing/threadRecords";
import type { V2View, V2ViewsApi } from "../list/useV2Views";
import type { ViewBarProps } from "../list/ViewBar";
import { useFrameOperations, type FrameOperations } from "./frameOperations";
import { SPLIT_KEY } from "./listSplit";
import { PrototypeApp } from "./PrototypeApp";

// The pieces the frame mounts stand in as probes: each keeps the props it was last given, so a
// test can act as the piece would and read what the frame passes back.
const probe = vi.hoisted(() => ({
  props: {} as {
    ViewBar?: ViewBarProps;
    ThreadList?: ThreadListProps;
    ProgressFooter?: ProgressFooterProps;
    AddViewDialog?: AddViewDialogProps;
    SettingsModal?: SettingsModalProps;
    MailView?: MailViewProps;
    SnoozePicker?: SnoozePaletteProps;
    ThreadContextMenu?: ThreadContextMenuProps;
    ThreadPopout?: ThreadPopoutProps | null;
    ReplyForwardModal?: ReplyForwardComposerProps | null;
  },
  ops: null as unknown,
  views: [] as V2View[],
  threads: [] as V2Thread[],
  /** The open thread's messages, whichever thread is open. */
  messages: [] as V2Message[],
  replyMounts: 0,
  calendarMounts: 0,
}));

vi.mock("../list/ViewBar", () => ({
  ViewBar: (p: ViewBarProps) => ((probe.props.ViewBar = p), null),
}));
vi.mock("../list/ThreadList", () => ({
  ThreadList: (p: ThreadListProps) => ((probe.props.ThreadList = p), null),
}));
vi.mock("../list/ProgressFooter", () => ({
  ProgressFooter: (p: ProgressFooterProps) => ((probe.props.ProgressFooter = p), null),
}));
vi.mock("../pickers/ManageViewsDialog", () => ({
  AddViewDialog: (p: AddViewDialogProps) => ((probe.props.AddViewDialog = p), null),
}));
vi.mock("../reading/MailView", () => ({
  MailView: (p: MailViewProps) => ((probe.props.MailView = p), null),
}));
vi.mock("../pickers/SnoozePalette", () => {
  const SnoozePicker = (p: SnoozePaletteProps) => ((probe.props.SnoozePicker = p), null);
  return { SnoozePicker, SnoozePalette: SnoozePicker };
});
vi.mock("../pickers/ThreadContextMenu", () => ({
  ThreadContextMenu: (p: ThreadContextMenuProps) => ((probe.props.ThreadContextMenu = p), null),
}));
vi.mock("../pickers/ThreadPopout", () => ({
  ThreadPopout: (p: ThreadPopoutProps) => ((probe.props.ThreadPopout = p), null),
}));
vi.mock("../compose/ReplyForwardComposer", async () => {
  const { useEffect, useRef } = await import("react");
  const ReplyForwardComposer = (p: ReplyForwardComposerProps) => {
    probe.props.ReplyForwardModal = p;
    const own = useRef(p);
    own.current = p;
    useEffect(() => {
      probe.replyMounts += 1;
      // A window mounted in its place has already put its props here.
      return () => {
        if (probe.props.ReplyForwardModal === own.current) probe.props.ReplyForwardModal = null;
      };
    }, []);
    return null;
  };
  return { ReplyForwardComposer, ReplyForwardModal: ReplyForwardComposer };
});
vi.mock("../reading/useThreadMessages", async (original) => {
  const real = await original<typeof import("../reading/useThreadMessages")>();
  const none: V2Message[] = [];
  return {
    ...real,
    useThreadMessages: (_accountId: string | null, threadId: string | null) => ({
      messages: threadId === null ? none : probe.messages,
      loading: false,
    }),
  };
});
vi.mock("../settings/SettingsModal", () => ({
  SettingsModal: (p: SettingsModalProps) => ((probe.props.SettingsModal = p), null),
}));
// A piece that is always mounted stands in for any piece that asks the frame for something.
vi.mock("../chrome/SupportChatDock", async () => {
  const { useFrameOperations } = await import("./frameOperations");
  return { SupportChat: () => ((probe.ops = useFrameOperations()), null) };
});
vi.mock("../calendar/CalendarView", () => ({
  CalendarView: () => ((probe.calendarMounts += 1), null),
}));
vi.mock("../list/useV2Views", async (original) => {
  const real = await original<typeof import("../list/useV2Views")>();
  const apis = new Map<V2View[], V2ViewsApi>();
  return {
    ...real,
    // One answer per view list, as a hook that memoises its result gives.
    // The real hook runs on every render (its own hooks must keep their order).
    useV2Views: () => {
      const base = real.useV2Views(null);
      let api = apis.get(probe.views);
      if (!api) {
        api = { ...base, views: probe.views };
        apis.set(probe.views, api);
      }
      return api;
    },
  };
});
vi.mock("../list/useV2Threads", async (original) => {
  const real = await original<typeof import("../list/useV2Threads")>();
  return { ...real, useViewThreads: () => ({ ...real.useViewThreads(null, "", null, null), threads: probe.threads }) };
});

const view = (id: string, kind: V2View["kind"] = "builtin"): V2View => ({ id, name: id, unread: 0, builtin: kind === "builtin", kind });
const thread = (id: string): V2Thread => listThread(id, { categories: [] });
const account = (id: string, provider: string): AccountSummary => ({
  id,
  email: `${id}@example.test`,
  displayName: null,
  avatarUrl: null,
  isActive: true,
  provider,
});

let bridge: FakeBridge;
let hostMaximized: boolean;

beforeEach(() => {
  localStorage.clear();
  probe.props = {};
  probe.views = [view("inbox"), view("updates"), view("social")];
  probe.threads = [thread("t1"), thread("t2")];
  probe.messages = [];
  probe.replyMounts = 0;
  probe.calendarMounts = 0;
  hostMaximized = false;
  bridge = new FakeBridge()
    .handle("plugin:window|state", () => ({ maximized: hostMaximized }))
    .handle("plugin:window|toggle_maximize", () => {
      hostMaximized = !hostMaximized;
      return null;
    });
  setBridgeForTests(bridge);
  useAccountStore.setState({ accounts: [account("acc1", "imap")], activeAccountId: "acc1" });
  i18n.activate("en");
});

afterEach(() => {
  useAccountStore.setState({ accounts: [], activeAccountId: null });
  i18n.activate("en");
});

const renderFrame = () =>
  render(
    <CatalogueProvider>
      <PrototypeApp />
    </CatalogueProvider>,
  );

const viewBar = () => probe.props.ViewBar;
const root = () => document.querySelector<HTMLElement>('[data-ui="v2"]') as HTMLElement;
const windowCalls = () => bridge.calls.map((c) => c.name.replace("plugin:window|", "")).filter((n) => n !== "state" && !n.startsWith("plugin:sql"));
// Lets the window calls the frame started answer.
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

describe("the frame's root and header", () => {
  it("draws the root, the logo and the section and window buttons with their titles and names", async () => {
    renderFrame();
    await settle();
    expect(root().style.position).toBe("fixed");
    expect(root().style.zIndex).toBe("40");
    expect(root().classList.contains("v2-dark")).toBe(false);
    expect(screen.getByRole("img", { name: "Dariv" }).getAttribute("height")).toBe("22");

    const buttons = screen.getAllByRole("button").map((b) => [b.getAttribute("aria-label"), b.title, b.style.opacity]);
    expect(buttons).toEqual([
      ["Email", "Email · Ctrl+1", "1"],
      ["Calendar", "Calendar · Ctrl+2", "0.4"],
      ["Tasks", "Tasks · Ctrl+3", "0.4"],
      ["Files", "Files · Ctrl+4", "0.4"],
      // The account switcher, between the sections and the window buttons.
      [null, "acc1@example.test", ""],
      ["Minimize", "Minimize window", ""],
      ["Maximize", "Maximize window", ""],
      ["Close", "Close window", ""],
    ]);
    expect(screen.getByRole("button", { name: "Close" }).classList.contains("v2-btn-close")).toBe(true);
  });

  it("speaks the interface language", async () => {
    i18n.activate("de");
    renderFrame();
    await settle();
    expect(screen.getByRole("button", { name: "Aufgaben" }).title).toBe("Aufgaben · Strg+3");
    expect(screen.getByRole("separator").title).toBe("Zum Anpassen ziehen. Doppelklick für 50/50.");
  });

  it("minimises, closes, and maximises by asking the host and showing its answer", async () => {
    renderFrame();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Minimize" }));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    fireEvent.click(screen.getByRole("button", { name: "Maximize" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Maximize" }).title).toBe("Restore window"));
    expect(windowCalls()).toEqual(["minimize", "close", "toggle_maximize"]);
    // A maximised window has no edges to resize from.
    expect(document.querySelectorAll("[data-resize-edge]")).toHaveLength(0);
  });

  it("starts as the host says: a window that opens maximised shows Restore", async () => {
    hostMaximized = true;
    renderFrame();
    await waitFor(() => expect(screen.getByRole("button", { name: "Maximize" }).title).toBe("Restore window"));
  });

  it("moves the window from the header and its left group, never from a button, and maximises on a double-click", async () => {
    renderFrame();
    await settle();
    const header = document.querySelector("header") as HTMLElement;
    const logo = screen.getByRole("img", { name: "Dariv" });

    fireEvent.mouseDown(header, { button: 0, detail: 1 });
    fireEvent.mouseDown(logo, { button: 0, detail: 1 });
    fireEvent.mouseDown(screen.getByRole("button", { name: "Files" }), { button: 0, detail: 1 });
    fireEvent.mouseDown(header, { button: 2, detail: 1 });
    expect(windowCalls()).toEqual(["start_dragging", "start_dragging"]);

    // The second press carries the click count; the double-click event after it must not undo it.
    fireEvent.mouseDown(header, { button: 0, detail: 2 });
    fireEvent.doubleClick(header);
    // Where the window manager swallows the second press, the double-click event does it.
    fireEvent.doubleClick(logo);
    fireEvent.doubleClick(screen.getByRole("button", { name: "Files" }));
    await settle();
    expect(windowCalls()).toEqual(["start_dragging", "start_dragging", "toggle_maximize", "toggle_maximize"]);
  });

  it("resizes from the edge bands with matching cursors", async () => {
    renderFrame();
    await settle();
    const edges = [...document.querySelectorAll<HTMLElement>("[data-resize-edge]")];
    expect(edges.map((e) => [e.dataset.resizeEdge, e.style.cursor])).toEqual([
      ["top", "ns-resize"],
      ["bottom", "ns-resize"],
      ["left", "ew-resize"],
      ["right", "ew-resize"],
      ["top-left", "nwse-resize"],
      ["top-right", "nesw-resize"],
      ["bottom-left", "nesw-resize"],
      ["bottom-right", "nwse-resize"],
    ]);
    fireEvent.mouseDown(edges[2] as HTMLElement, { button: 0 });
    fireEvent.mouseDown(edges[7] as HTMLElement, { button: 0 });
    expect(bridge.calls.filter((c) => c.name === "plugin:window|start_resizing").map((c) => c.args)).toEqual([
      { edge: "left" },
      { edge: "bottom-right" },
    ]);
  });
});

describe("sections", () => {
  it("come back to mail with the earlier view and selection, by button and by Ctrl+1", async () => {
    renderFrame();
    await settle();
    act(() => probe.props.ViewBar?.onSelect("social"));
    act(() => probe.props.ThreadList?.onSelect("t2"));

    fireEvent.click(screen.getByRole("button", { name: "Calendar" }));
    expect(screen.getByRole("button", { name: "Calendar" }).style.opacity).toBe("1");
    expect(screen.getByRole("button", { name: "Email" }).style.opacity).toBe("0.4");
    expect(probe.calendarMounts).toBeGreaterThan(0);
    expect(screen.queryByRole("separator")).toBeNull();
    probe.props.ViewBar = undefined;

    const ctrl1 = new KeyboardEvent("keydown", { key: "1", code: "Digit1", ctrlKey: true, cancelable: true, bubbles: true });
    act(() => void window.dispatchEvent(ctrl1));
    expect(ctrl1.defaultPrevented).toBe(true);
    expect(screen.getByRole("button", { name: "Email" }).style.opacity).toBe("1");
    expect(viewBar()?.activeId).toBe("social");
    expect(probe.props.ThreadList?.activeThreadId).toBe("t2");

    fireEvent.click(screen.getByRole("button", { name: "Files" }));
    fireEvent.click(screen.getByRole("button", { name: "Email" }));
    expect(viewBar()?.activeId).toBe("social");
  });
});

describe("views", () => {
  it("shows the views in the account's stored order and falls back to the inbox when the active view goes", async () => {
    localStorage.setItem("dariv-v2-view-order:acc1", JSON.stringify(["social", "inbox"]));
    probe.views = [view("inbox"), view("updates"), view("social"), view("folder:L1", "folder")];
    const { rerender } = renderFrame();
    await settle();
    expect(probe.props.ViewBar?.views.map((v) => v.id)).toEqual(["social", "inbox", "updates", "folder:L1"]);

    act(() => probe.props.ViewBar?.onSelect("folder:L1"));
    expect(probe.props.ViewBar?.activeId).toBe("folder:L1");
    probe.views = [view("inbox"), view("updates"), view("social")];
    rerender(
      <CatalogueProvider>
        <PrototypeApp />
      </CatalogueProvider>,
    );
    expect(probe.props.ViewBar?.activeId).toBe("inbox");
    expect(probe.props.ViewBar?.views.map((v) => v.id)).toEqual(["social", "inbox", "updates"]);
  });
});

describe("split", () => {
  // The mail row spans 1000 px from x 100.
  function measureRow() {
    const row = (document.querySelector('[data-frame-column="list"]') as HTMLElement).parentElement as HTMLElement;
    vi.spyOn(row, "getBoundingClientRect").mockReturnValue({ left: 100, width: 1000, top: 0, height: 600 } as DOMRect);
  }
  const handle = () => screen.getByRole("separator");
  const listBasis = () => (document.querySelector('[data-frame-column="list"]') as HTMLElement).style.flex;

  it.each([
    ["80", 38],
    ["20", 38],
    ["abc", 38],
    ["62.5", 63],
  ])("a stored %s shows %d", async (stored, shown) => {
    localStorage.setItem(SPLIT_KEY, stored);
    renderFrame();
    await settle();
    expect(handle().getAttribute("aria-valuenow")).toBe(String(shown));
    expect(handle().getAttribute("aria-valuemin")).toBe("25");
    expect(handle().getAttribute("aria-valuemax")).toBe("75");
    expect(handle().getAttribute("aria-orientation")).toBe("vertical");
  });

  it("drags within 25 to 75, writes on mouse-up, and moves nothing without a drag", async () => {
    renderFrame();
    await settle();
    measureRow();

    fireEvent.mouseMove(window, { clientX: 600 });
    fireEvent.mouseUp(window);
    expect(handle().getAttribute("aria-valuenow")).toBe("38");
    expect(localStorage.getItem(SPLIT_KEY)).toBeNull();

    fireEvent.mouseDown(handle(), { button: 0 });
    expect(document.body.style.cursor).toBe("col-resize");
    expect(document.body.style.userSelect).toBe("none");
    fireEvent.mouseMove(window, { clientX: 50 });
    expect(handle().getAttribute("aria-valuenow")).toBe("25");
    fireEvent.mouseMove(window, { clientX: 2000 });
    expect(handle().getAttribute("aria-valuenow")).toBe("75");
    fireEvent.mouseMove(window, { clientX: 700 });
    expect(listBasis()).toBe("0 0 60%");
    expect(localStorage.getItem(SPLIT_KEY)).toBeNull();
    fireEvent.mouseUp(window);
    expect(localStorage.getItem(SPLIT_KEY)).toBe("60");
    expect(document.body.style.cursor).toBe("");
    expect(document.body.style.userSelect).toBe("");
  });

  it("shows 50 at once on a double-click and stores it only after a later drag", async () => {
    localStorage.setItem(SPLIT_KEY, "30");
    renderFrame();
    await settle();
    measureRow();
    fireEvent.doubleClick(handle());
    expect(handle().getAttribute("aria-valuenow")).toBe("50");
    expect(localStorage.getItem(SPLIT_KEY)).toBe("30");

    fireEvent.mouseDown(handle(), { button: 0 });
    fireEvent.mouseUp(window);
    expect(localStorage.getItem(SPLIT_KEY)).toBe("50");
  });
});

describe("dark theme", () => {
  it("switches with the footer and is off again after a reload", async () => {
    const first = renderFrame();
    await settle();
    act(() => probe.props.ProgressFooter?.onToggleDark());
    expect(root().classList.contains("v2-dark")).toBe(true);
    expect(probe.props.ProgressFooter?.dark).toBe(true);
    first.unmount();

    renderFrame();
    await settle();
    expect(root().classList.contains("v2-dark")).toBe(false);
    expect(probe.props.ProgressFooter?.dark).toBe(false);
  });
});

describe("operations for the other parts", () => {
  it("reach the frame from a piece inside it", async () => {
    renderFrame();
    await settle();
    const ops = probe.ops as FrameOperations;
    expect(probe.props.SettingsModal?.open).toBe(false);

    act(() => ops.openSettings("templates"));
    expect(probe.props.SettingsModal).toMatchObject({ open: true, initialSection: "templates" });
    act(() => probe.props.SettingsModal?.onClose());
    expect(probe.props.SettingsModal?.open).toBe(false);
    act(() => ops.openSettings());
    expect(probe.props.SettingsModal).toMatchObject({ open: true, initialSection: undefined });

    act(() => ops.selectView("updates"));
    expect(probe.props.ViewBar?.activeId).toBe("updates");
    act(() => ops.setSection("tasks"));
    expect(screen.getByRole("button", { name: "Tasks" }).style.opacity).toBe("1");
  });

  it("are refused outside the frame", () => {
    function Outside() {
      useFrameOperations();
      return null;
    }
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => render(<Outside />)).toThrow(/inside the main window frame/);
  });
});

describe("add-view dialog", () => {
  async function openAddView() {
    renderFrame();
    await settle();
    act(() => probe.props.ViewBar?.onAddView());
    return probe.props.AddViewDialog as AddViewDialogProps;
  }

  it("offers folder creation only for a Microsoft 365 account reached through Graph", async () => {
    expect((await openAddView()).onCreateFolder).toBeUndefined();
  });

  it("creates through Graph for such an account, and fails without an active account", async () => {
    useAccountStore.setState({ accounts: [account("m1", "office365_api")], activeAccountId: "m1" });
    const dialog = await openAddView();
    expect(dialog.open).toBe(true);
    const create = dialog.onCreateFolder;
    expect(create).toBeDefined();
    await expect(create?.("Projekt", null)).rejects.toThrow("not implemented");

    act(() => useAccountStore.setState({ activeAccountId: null }));
    await expect(create?.("Projekt", null)).rejects.toThrow("Inget aktivt konto");

    const close = dialog.onClose;
    probe.props.AddViewDialog = undefined;
    act(() => close());
    expect(probe.props.AddViewDialog).toBeUndefined();
  });
});

describe("selection and triage", () => {
  const list = () => probe.props.ThreadList as ThreadListProps;
  beforeEach(() => {
    probe.threads = [
      { ...thread("old"), categories: ["inbox"], lastDate: 100 },
      { ...thread("new"), categories: ["inbox"], lastDate: 300 },
      { ...thread("other"), categories: ["updates"], lastDate: 200 },
    ];
    toastHub.clear();
    resetUndoStackForTests();
  });

  it("lists the view's threads newest first, opens the first and shows it in the reading pane", async () => {
    renderFrame();
    await settle();
    expect(list().threads.map((th) => th.id)).toEqual(["new", "old"]);
    expect(list().activeThreadId).toBe("new");
    expect(probe.props.MailView?.thread?.id).toBe("new");

    act(() => list().onSelect("old"));
    act(() => list().onToggleExpand("old"));
    expect(list().activeThreadId).toBe("old");
    expect([...list().expandedThreadIds]).toEqual(["old"]);
    expect(probe.props.MailView?.thread?.id).toBe("old");
  });

  it("shows the multi-selection bar while threads are selected, and clears it with Deselect", async () => {
    renderFrame();
    await settle();
    act(() => list().onToggleMulti("old"));
    expect([...list().multiSelected]).toEqual(["new", "old"]);
    expect(document.querySelector(".v2-multi-bar .v2-mono")?.textContent).toBe("2");
    expect(screen.getByText("threads selected")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Remove" }).className).toBe("v2-multi-action is-danger");
    expect(screen.getByRole("button", { name: "Archive" }).title).toBe("Archive (e)");
    fireEvent.click(screen.getByRole("button", { name: "Deselect" }));
    expect(document.querySelector(".v2-multi-bar")).toBeNull();
    expect(list().multiSelected.size).toBe(0);
  });

  it("takes bulk-archived threads out of the list at once", async () => {
    renderFrame();
    await settle();
    act(() => list().onToggleMulti("old"));
    fireEvent.click(screen.getByRole("button", { name: "Archive" }));
    expect(list().threads).toEqual([]);
    expect(document.querySelector(".v2-multi-bar")).toBeNull();
  });

  it("opens the snooze picker from the reading pane for the active thread", async () => {
    renderFrame();
    await settle();
    expect(probe.props.SnoozePicker?.threadSubject).toBeNull();
    act(() => probe.props.MailView?.onSnooze(0, "__open_dialog__"));
    expect(probe.props.SnoozePicker?.threadSubject).toBe("new");
    act(() => probe.props.SnoozePicker?.onClose());
    expect(probe.props.SnoozePicker?.threadSubject).toBeNull();
  });

  it("opens the context menu at the pointer, and its reply opens the pop-out for that thread", async () => {
    renderFrame();
    await settle();
    act(() => list().onContextMenu("new", 40, 50));
    expect(probe.props.ThreadContextMenu?.state).toEqual({ threadId: "new", x: 40, y: 50 });
    act(() => probe.props.ThreadContextMenu?.onReply());
    expect(probe.props.ThreadContextMenu?.state).toBeNull();
    expect(probe.props.ThreadPopout?.thread.id).toBe("new");
    act(() => probe.props.ThreadPopout?.onClose());
    probe.props.ThreadPopout = null;
    await settle();
    expect(probe.props.ThreadPopout).toBeNull();
  });

  it("answers Ctrl+Z in the list with the undo stack's answer, and leaves text fields their own undo", async () => {
    renderFrame();
    await settle();
    const input = document.createElement("input");
    document.body.appendChild(input);
    fireEvent.keyDown(input, { key: "z", ctrlKey: true });
    await settle();
    expect(toastHub.snapshot()).toEqual([]);
    input.remove();

    fireEvent.keyDown(window, { key: "z", ctrlKey: true });
    await settle();
    expect(toastHub.snapshot().map((t) => [t.title, t.body, t.durationMs])).toEqual([
      ["Nothing to undo", "The last action is too old or already undone.", 2000],
    ]);
  });
});

describe("the reply window", () => {
  const sender = { name: "Anna Berg", email: "anna@x.se", isHuman: true, avatarSeed: "anna@x.se" };
  const newest: V2Message = {
    id: "m1",
    threadId: "t1",
    messageIdHeader: "<m1@x.se>",
    inReplyTo: null,
    references: [],
    from: sender,
    to: [{ name: "acc1@example.test", email: "acc1@example.test", isHuman: true, avatarSeed: "acc1@example.test" }],
    cc: [{ name: "Bo Ek", email: "bo@y.se", isHuman: true, avatarSeed: "bo@y.se" }],
    subject: "t1",
    preview: "",
    bodyHtml: "<p>Hej</p>",
    date: 1,
    attachments: [],
    authRaw: null,
  };
  let store: ReturnType<typeof createMemoryComposeDraftStore>;
  beforeEach(() => {
    probe.threads = [{ ...thread("t1"), categories: ["inbox"], lastDate: 100 }];
    probe.messages = [newest];
    store = createMemoryComposeDraftStore();
    setComposeDraftStoreForTests(store);
    vi.spyOn(console, "info").mockImplementation(() => undefined);
  });
  afterEach(async () => {
    await backgroundSettledForTests();
    setComposeDraftStoreForTests(null);
  });
  const modal = () => probe.props.ReplyForwardModal;

  it("opens from the reading pane on the mode's draft row, collapses, and closes deleting the thread's drafts", async () => {
    renderFrame();
    await settle();
    // Written after the start-up's draft restore, which would reopen them by itself.
    store.rows.set("rf-replyAll-t1", { id: "rf-replyAll-t1", account_id: "acc1", payload: { bodyHtml: "saved" }, updated_at: 1 });
    store.rows.set("rf-reply-t1", { id: "rf-reply-t1", account_id: "acc1", payload: { bodyHtml: "other tab" }, updated_at: 1 });
    expect(probe.props.MailView?.replyRecipientsLabel).toBe("Anna");

    act(() => probe.props.MailView?.onReplyAll());
    await waitFor(() => expect(modal()?.defaultMode).toBe("replyAll"));
    expect(modal()).toMatchObject({
      draftId: "rf-replyAll-t1",
      accountId: "acc1",
      selfEmail: "acc1@example.test",
      minimized: false,
      initialDraft: { bodyHtml: "saved" },
      originalMessage: newest,
      original: { threadId: "t1", messageId: "m1", fromName: "Anna Berg", ccRecipients: [{ name: "Bo Ek", email: "bo@y.se" }] },
    });

    act(() => modal()?.onMinimize?.());
    expect(modal()?.minimized).toBe(true);
    // Opened again, it is a new window, un-collapsed.
    act(() => probe.props.MailView?.onForward());
    await waitFor(() => expect(modal()?.defaultMode).toBe("forward"));
    expect(modal()).toMatchObject({ draftId: "rf-forward-t1", minimized: false });
    expect(modal()?.initialDraft).toBeUndefined();
    expect(probe.replyMounts).toBe(2);

    act(() => modal()?.onClose());
    await settle();
    expect(modal()).toBeNull();
    await backgroundSettledForTests();
    expect(store.rows.size).toBe(0);
  });

  it("carries the quick reply's text into the window, and the pop-out's choice opens it too", async () => {
    renderFrame();
    await settle();
    act(() => probe.props.MailView?.onPromoteReply?.("<p>Utkast</p>", []));
    await waitFor(() => expect(modal()?.seedBodyHtml).toBe("<p>Utkast</p>"));
    expect(modal()?.defaultMode).toBe("reply");
    act(() => modal()?.onClose());
    await settle();

    act(() => probe.props.ThreadList?.onOpenPopout("t1"));
    const popout = probe.props.ThreadPopout;
    expect(popout?.thread.id).toBe("t1");
    probe.props.ThreadPopout = null;
    act(() => popout?.onReplyForward("forward"));
    await waitFor(() => expect(modal()?.defaultMode).toBe("forward"));
    // The pop-out was closed, not drawn again.
    expect(probe.props.ThreadPopout).toBeNull();
  });

  it("holds a send behind the undo bar, which Undo takes away with the snooze armed for it", async () => {
    renderFrame();
    await settle();
    act(() => probe.props.MailView?.onSend("<p>Tack</p>", null, undefined, { replyAttachments: [] }));
    const bar = document.querySelector(".v2-undo-bar");
    expect(bar?.getAttribute("role")).toBe("status");
    expect(bar?.textContent).toContain("Message sent");

    // A snooze picked without a thread is for the message being sent.
    act(() => (probe.ops as FrameOperations).openSnoozePicker({ threadId: null, subject: "Lunch" }));
    expect(probe.props.SnoozePicker?.threadSubject).toBe("Lunch");
    act(() => probe.props.SnoozePicker?.onPick(Date.now() + 3_600_000, "in 1 hour"));
    expect(probe.props.SnoozePicker?.threadSubject).toBeNull();
    expect(toastHub.snapshot().at(-1)).toMatchObject({ title: "Snooze armed, in 1 hour" });
    fireEvent.click(screen.getByRole("button", { name: /Undo/ }));
    expect(document.querySelector(".v2-undo-bar")).toBeNull();
  });
});
