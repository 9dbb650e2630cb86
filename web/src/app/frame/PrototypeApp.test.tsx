import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { GraphClient, setGraphClientForTests, type GraphMailFolder } from "../../services/graph/graphClient";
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
import type { MoveDialogProps } from "../pickers/MoveDialog";
import type { MailViewProps } from "../reading/MailView";
import type { ZenModeProps } from "../chrome/ZenMode";
import type { ShortcutsHelpProps } from "../chrome/ShortcutsHelpDialog";
import type { DebugPanelProps } from "../chrome/DebugPanel";
import type { FloatingComposerProps } from "../compose/ComposeWindow";
import type { ReplyForwardComposerProps } from "../compose/ReplyForwardComposer";
import type { V2Message } from "../reading/useThreadMessages";
import { createMemoryComposeDraftStore } from "../../testing/memoryComposeDrafts";
import { setComposeDraftStoreForTests } from "../../core/data/composeDrafts";
import { resetUndoStackForTests } from "../../core/actions/undoStack";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import { toastHub } from "../../core/toastHub";
import { debugLog } from "../../core/debugLog";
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
    AddViewDialog?: AddViewDialogProps | null;
    SettingsModal?: SettingsModalProps;
    MailView?: MailViewProps;
    SnoozePicker?: SnoozePaletteProps;
    ThreadContextMenu?: ThreadContextMenuProps;
    ThreadPopout?: ThreadPopoutProps | null;
    ReplyForwardModal?: ReplyForwardComposerProps | null;
    ZenReader?: ZenModeProps | null;
    ShortcutsHelp?: ShortcutsHelpProps | null;
    DebugPanel?: DebugPanelProps | null;
    MoveDialog?: MoveDialogProps | null;
  },
  /** Each compose window's props as last drawn, by its draft id. */
  composers: new Map<string, FloatingComposerProps>(),
  /** What the frame asked of the reading pane's handle. */
  paneCalls: [] as string[],
  ops: null as unknown,
  views: [] as V2View[],
  threads: [] as V2Thread[],
  /** The open thread's messages, whichever thread is open … */
  messages: [] as V2Message[],
  /** … unless it has messages of its own here. */
  threadMessages: new Map<string, V2Message[]>(),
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
vi.mock("../reading/MailView", async () => {
  const { useImperativeHandle } = await import("react");
  return {
    MailView: (p: MailViewProps) => {
      probe.props.MailView = p;
      const call = (name: string) => () => void probe.paneCalls.push(name);
      useImperativeHandle(p.ref, () => ({
        focus: call("focus"),
        blur: call("blur"),
        show: call("show"),
        hide: call("hide"),
        askUnsubscribe: call("askUnsubscribe"),
      }));
      return null;
    },
  };
});
// A piece that is mounted only now and then: taken away, it leaves null behind.
type Mounted = "ZenReader" | "ShortcutsHelp" | "DebugPanel" | "ThreadPopout" | "MoveDialog" | "AddViewDialog";
const mountProbe = vi.hoisted(() => async <P,>(name: Mounted) => {
  const { useEffect } = await import("react");
  return function Probe(p: P) {
    probe.props[name] = p as never;
    useEffect(() => () => void (probe.props[name] = null), []);
    return null;
  };
});
vi.mock("../chrome/ZenMode", async () => {
  const ZenMode = await mountProbe<ZenModeProps>("ZenReader");
  return { ZenMode, ZenReader: ZenMode };
});
vi.mock("../chrome/ShortcutsHelpDialog", async () => {
  const ShortcutsHelpDialog = await mountProbe<ShortcutsHelpProps>("ShortcutsHelp");
  return { ShortcutsHelpDialog, ShortcutsHelp: ShortcutsHelpDialog };
});
vi.mock("../chrome/DebugPanel", async () => ({ DebugPanel: await mountProbe<DebugPanelProps>("DebugPanel") }));
vi.mock("../pickers/ManageViewsDialog", async () => ({
  AddViewDialog: await mountProbe<AddViewDialogProps>("AddViewDialog"),
}));
vi.mock("../compose/ComposeWindow", async (original) => {
  const real = await original<typeof import("../compose/ComposeWindow")>();
  const FloatingComposer = (p: FloatingComposerProps) => {
    probe.composers.set(p.draftId, p);
    return null;
  };
  return { ...real, FloatingComposer, ComposeWindow: FloatingComposer };
});
vi.mock("../pickers/SnoozePalette", () => {
  const SnoozePicker = (p: SnoozePaletteProps) => ((probe.props.SnoozePicker = p), null);
  return { SnoozePicker, SnoozePalette: SnoozePicker };
});
vi.mock("../pickers/ThreadContextMenu", () => ({
  ThreadContextMenu: (p: ThreadContextMenuProps) => ((probe.props.ThreadContextMenu = p), null),
}));
vi.mock("../pickers/ThreadPopout", async () => ({ ThreadPopout: await mountProbe<ThreadPopoutProps>("ThreadPopout") }));
vi.mock("../pickers/MoveDialog", async () => ({ MoveDialog: await mountProbe<MoveDialogProps>("MoveDialog") }));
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
      messages: threadId === null ? none : (probe.threadMessages.get(threadId) ?? probe.messages),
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
// The category moves' data functions: what the frame hands them is the test's subject here.
const categoryMoves = vi.hoisted(() => ({
  moveThreadToCategory: vi.fn((_a: string, threadId: string, _from: string | null, category: string) =>
    Promise.resolve({ threadId, newCategory: category }),
  ),
  undoMove: vi.fn(() => Promise.resolve()),
}));
vi.mock("../../services/categories/moves", () => categoryMoves);
vi.mock("../list/useV2Threads", async (original) => {
  const real = await original<typeof import("../list/useV2Threads")>();
  return { ...real, useViewThreads: () => ({ ...real.useViewThreads(null, "", null, null), threads: probe.threads }) };
});

const sender = { name: "Anna Berg", email: "anna@x.se", isHuman: true, avatarSeed: "anna@x.se" };
function message(id: string, date: number, patch: Partial<V2Message> = {}): V2Message {
  return {
    id,
    threadId: "t1",
    messageIdHeader: `<${id}@x.se>`,
    inReplyTo: null,
    references: [],
    from: sender,
    to: [],
    subject: "t1",
    preview: "",
    bodyHtml: "<p>Hej</p>",
    date,
    attachments: [],
    authRaw: null,
    ...patch,
  };
}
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
  probe.threadMessages = new Map();
  probe.replyMounts = 0;
  probe.calendarMounts = 0;
  probe.composers = new Map();
  probe.paneCalls = [];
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
// Only the window's own commands: the frame's background work reads and writes the database meanwhile.
const windowCalls = () =>
  bridge.calls.filter((c) => c.name.startsWith("plugin:window|")).map((c) => c.name.replace("plugin:window|", "")).filter((n) => n !== "state");
// Lets the window calls the frame started answer.
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

/** A key press from `target` (the window by default), as a keyboard sends it; answers whether its default was prevented. */
function press(key: string, init: KeyboardEventInit = {}, target: EventTarget = window): boolean {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  act(() => void target.dispatchEvent(event));
  return event.defaultPrevented;
}
// The list moves once per animation frame.
const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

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
    // The frame reaches Graph through the account's client; here Exchange refuses the name.
    const asked: Array<[string, string | null | undefined]> = [];
    setGraphClientForTests(
      "m1",
      new (class extends GraphClient {
        override createMailFolder(name: string, parent?: string | null): Promise<GraphMailFolder> {
          asked.push([name, parent]);
          return Promise.reject(new Error("Graph API POST error 409: ErrorFolderExists"));
        }
      })("m1"),
    );
    try {
      await expect(create?.("Projekt", null)).rejects.toThrow("Graph API POST error 409: ErrorFolderExists");
    } finally {
      setGraphClientForTests("m1", null);
    }
    expect(asked).toEqual([["Projekt", null]]);

    act(() => useAccountStore.setState({ activeAccountId: null }));
    await expect(create?.("Projekt", null)).rejects.toThrow("Inget aktivt konto");

    // The frame takes the dialog away on close, which leaves its probe null.
    act(() => dialog.onClose());
    expect(probe.props.AddViewDialog).toBeNull();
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
  const newest = message("m1", 1, {
    to: [{ name: "acc1@example.test", email: "acc1@example.test", isHuman: true, avatarSeed: "acc1@example.test" }],
    cc: [{ name: "Bo Ek", email: "bo@y.se", isHuman: true, avatarSeed: "bo@y.se" }],
  });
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

  it("r and a reply inline; with the pop-out open they and f open the reply window instead", async () => {
    debugLog.clear();
    renderFrame();
    await settle();
    expect(press("a")).toBe(true);
    await settle();
    expect(probe.props.MailView?.replyMode).toBe("replyAll");
    expect(probe.paneCalls).toEqual(["focus"]);
    press("r");
    await settle();
    expect(probe.props.MailView?.replyMode).toBe("reply");
    expect(probe.paneCalls).toEqual(["focus", "focus"]);

    act(() => probe.props.ThreadList?.onOpenPopout("t1"));
    press("a");
    await waitFor(() => expect(modal()?.defaultMode).toBe("replyAll"));
    expect(probe.props.ThreadPopout).toBeNull();
    // Under the window the mail keys rest.
    press("f");
    await settle();
    expect(modal()?.defaultMode).toBe("replyAll");
    act(() => modal()?.onClose());
    await settle();

    act(() => probe.props.ThreadList?.onOpenPopout("t1"));
    expect(press("f")).toBe(true);
    await waitFor(() => expect(modal()?.defaultMode).toBe("forward"));
    expect(probe.props.ThreadPopout).toBeNull();
    expect(debugLog.snapshot().filter((e) => e.label === "Forward shortcut (f)")).toHaveLength(1);
  });

  it("takes a staged send back with z or Ctrl+Z; otherwise z opens zen on the open thread, which closes when the thread goes", async () => {
    toastHub.clear();
    const frame = renderFrame();
    await settle();
    const stage = () => act(() => probe.props.MailView?.onSend("<p>Tack</p>", null, undefined, { replyAttachments: [] }));
    const bar = () => document.querySelector(".v2-undo-bar");

    stage();
    expect(press("z")).toBe(false);
    expect(bar()).toBeNull();
    stage();
    expect(press("z", { ctrlKey: true, code: "KeyZ" })).toBe(true);
    expect(bar()).toBeNull();
    await settle();
    expect(probe.props.ZenReader ?? null).toBeNull();
    // The send was taken back, nothing was undone.
    expect(toastHub.snapshot().map((t) => t.title)).not.toContain("Nothing to undo");

    press("z");
    expect(probe.props.ZenReader?.thread.id).toBe("t1");
    act(() => probe.props.ZenReader?.onClose());
    expect(probe.props.ZenReader).toBeNull();
    expect(press("F", { ctrlKey: true, shiftKey: true, code: "KeyF" })).toBe(true);
    expect(probe.props.ZenReader?.thread.id).toBe("t1");

    const rerender = () =>
      frame.rerender(
        <CatalogueProvider>
          <PrototypeApp />
        </CatalogueProvider>,
      );
    probe.threads = [];
    rerender();
    await settle();
    expect(probe.props.ZenReader).toBeNull();
    probe.threads = [{ ...thread("t2"), categories: ["inbox"], lastDate: 50 }];
    rerender();
    await settle();
    expect(probe.props.ThreadList?.activeThreadId).toBe("t2");
    expect(probe.props.ZenReader).toBeNull();
    // And the mail keys are on again.
    press("z");
    expect(probe.props.ZenReader?.thread.id).toBe("t2");
  });
});

describe("the keyboard", () => {
  const list = () => probe.props.ThreadList as ThreadListProps;
  const listed = (...rows: Array<[id: string, lastDate: number, patch?: Partial<V2Thread>]>): V2Thread[] =>
    rows.map(([id, lastDate, patch]) => ({ ...thread(id), categories: ["inbox"], lastDate, ...patch }));
  // The rail's buttons, by their titles: a section's own controls may share a name ("Tasks" filters the files).
  const sectionShown = () =>
    ["Email", "Calendar", "Tasks", "Files"].find(
      (name) => screen.getAllByRole("button", { name }).find((b) => b.title.startsWith(`${name} · `))?.style.opacity === "1",
    );
  // The view bar's wrapper is outlined while the keyboard is on the view bar.
  const onViewBar = () =>
    [...document.querySelectorAll<HTMLElement>("div")].find((d) => d.style.outlineOffset === "-2px")?.style.outline ===
    "2px solid var(--v2-accent)";
  const focusedMessage = () => list().focusedMessageId;

  beforeEach(() => {
    toastHub.clear();
    resetUndoStackForTests();
    setComposeDraftStoreForTests(createMemoryComposeDraftStore());
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
  });
  afterEach(async () => {
    await backgroundSettledForTests();
    setComposeDraftStoreForTests(null);
    document.body.replaceChildren();
  });

  it("c opens one compose window; while it shows, the mail keys rest and Ctrl+1 to Ctrl+4 still switch sections", async () => {
    probe.threads = listed(["a", 300], ["b", 200]);
    renderFrame();
    await settle();
    act(() => list().onToggleMulti("b"));

    expect(press("c")).toBe(true);
    const windows = () => [...probe.composers.values()].map((w) => [w.draftId, w.minimized]);
    const [id] = probe.composers.keys();
    expect(id).toMatch(/^compose-/);
    press("c");
    expect(windows()).toEqual([[id, false]]);

    press("j");
    await nextFrame();
    press("e");
    press("Escape");
    expect(list().activeThreadId).toBe("a");
    expect(list().threads.map((t) => t.id)).toEqual(["a", "b"]);
    expect(list().multiSelected.size).toBe(2);

    for (const [digit, section] of [["2", "Calendar"], ["3", "Tasks"], ["4", "Files"]] as const) {
      expect(press(digit, { ctrlKey: true, code: `Digit${digit}` })).toBe(true);
      expect(sectionShown()).toBe(section);
    }
    // A layout whose digit keys need Shift types "&" there.
    expect(press("&", { ctrlKey: true, code: "Digit1" })).toBe(true);
    expect(sectionShown()).toBe("Email");

    // Minimised, the window is only a tab: the keys work again, and c brings it back.
    act(() => probe.composers.get(id as string)?.onMinimize());
    press("Escape");
    expect(list().multiSelected.size).toBe(0);
    press("c");
    expect(windows()).toEqual([[id, false]]);
  });

  it("leaves typing to the reply editor, where Ctrl+F still opens the search", async () => {
    probe.threads = listed(["a", 300], ["b", 200]);
    renderFrame();
    await settle();
    const editor = document.body.appendChild(document.createElement("div"));
    editor.setAttribute("contenteditable", "true");

    expect(press("e", { code: "KeyE" }, editor)).toBe(false);
    expect(press("#", { shiftKey: true, code: "Digit3" }, editor)).toBe(false);
    expect(list().threads.map((t) => t.id)).toEqual(["a", "b"]);
    expect(viewBar()?.searchOpen).toBe(false);
    expect(press("f", { ctrlKey: true, code: "KeyF" }, editor)).toBe(true);
    expect(viewBar()?.searchOpen).toBe(true);
  });

  it("moves and selects in the list; Ctrl+Alt+A is AltGr, not select-all", async () => {
    probe.threads = listed(["a", 400], ["b", 300], ["c", 200], ["d", 100]);
    renderFrame();
    await settle();

    // Held keys: the presses of one frame make one move.
    expect(press("j")).toBe(false);
    press("j");
    await nextFrame();
    expect(list().activeThreadId).toBe("c");
    press("k");
    await nextFrame();
    expect(list().activeThreadId).toBe("b");

    press("J", { shiftKey: true, code: "KeyJ" });
    expect([...list().multiSelected]).toEqual(["b", "c"]);
    expect(press("ArrowUp", { shiftKey: true })).toBe(true);
    expect([...list().multiSelected]).toEqual(["b"]);
    press("Escape");
    expect(list().multiSelected.size).toBe(0);

    // AltGr+A types "ą" on a Polish keyboard.
    expect(press("ą", { ctrlKey: true, altKey: true, code: "KeyA" })).toBe(false);
    expect(list().multiSelected.size).toBe(0);
    expect(press("a", { ctrlKey: true, code: "KeyA" })).toBe(true);
    expect([...list().multiSelected]).toEqual(["a", "b", "c", "d"]);
    expect(list().activeThreadId).toBe("d");
  });

  it("walks an expanded thread newest to oldest and then on; from the first row up to the view bar, whose arrows wrap", async () => {
    // In every view, so that a view change keeps the active thread.
    const everywhere = { categories: ["inbox", "updates", "social"] };
    probe.threads = listed(["t1", 300, everywhere], ["t2", 200, everywhere]);
    probe.messages = [message("m1", 1), message("m3", 3), message("m2", 2)];
    renderFrame();
    await settle();
    press("o");
    expect([...list().expandedThreadIds]).toEqual(["t1"]);

    const walked: Array<[string | null, string | null]> = [];
    for (let i = 0; i < 4; i++) {
      expect(press("ArrowDown")).toBe(true);
      await nextFrame();
      walked.push([list().activeThreadId, focusedMessage()]);
    }
    expect(walked).toEqual([
      ["t1", "m3"],
      ["t1", "m2"],
      ["t1", "m1"],
      ["t2", null],
    ]);

    press("ArrowUp");
    await nextFrame();
    expect(list().activeThreadId).toBe("t1");
    expect(onViewBar()).toBe(false);
    press("ArrowUp");
    expect(onViewBar()).toBe(true);

    const views: string[] = [];
    for (const arrow of ["ArrowRight", "ArrowLeft", "ArrowLeft"]) {
      expect(press(arrow)).toBe(true);
      views.push(viewBar()?.activeId ?? "");
    }
    expect(views).toEqual(["updates", "inbox", "social"]);
    press("ArrowDown");
    expect(onViewBar()).toBe(false);
  });

  it("steps back up to newer messages, and from the newest of the first thread leaves for the view bar with none focused", async () => {
    probe.threads = listed(["t1", 300], ["t2", 200]);
    probe.messages = [message("m1", 1), message("m2", 2), message("m3", 3)];
    renderFrame();
    await settle();
    press("o");
    press("ArrowDown");
    press("ArrowDown");
    expect(focusedMessage()).toBe("m2");
    press("ArrowUp");
    expect(focusedMessage()).toBe("m3");
    press("ArrowUp");
    expect(onViewBar()).toBe(true);
    expect(focusedMessage()).toBeNull();
    expect([...list().expandedThreadIds]).toEqual(["t1"]);
  });

  it("unfolds a long thread with ArrowRight and Enter, and goes to the reply or the pop-out otherwise", async () => {
    probe.threads = listed(["long", 300, { messageCount: 3 }], ["short", 200]);
    probe.threadMessages.set("long", [message("l1", 1), message("l3", 3), message("l2", 2)]);
    probe.threadMessages.set("short", [message("s1", 5)]);
    renderFrame();
    await settle();

    expect(press("ArrowRight")).toBe(true);
    expect([...list().expandedThreadIds]).toEqual(["long"]);
    press("ArrowRight");
    await settle();
    expect(probe.paneCalls).toEqual(["focus"]);
    // In the reply zone ArrowLeft leaves the reply, then folds the thread.
    press("ArrowLeft");
    expect(probe.paneCalls).toEqual(["focus", "blur"]);
    expect(press("ArrowLeft")).toBe(true);
    expect(list().expandedThreadIds.size).toBe(0);
    expect(press("ArrowLeft")).toBe(false);

    press("Enter");
    expect([...list().expandedThreadIds]).toEqual(["long"]);
    expect(focusedMessage()).toBe("l3");
    press("Enter");
    expect(probe.props.ThreadPopout?.thread.id).toBe("long");
    press("Escape");
    expect(probe.props.ThreadPopout).toBeNull();

    press("j");
    await nextFrame();
    expect(press("Tab")).toBe(true);
    await settle();
    expect(probe.paneCalls).toEqual(["focus", "blur", "focus"]);
    press("Escape");
    expect(probe.paneCalls).toEqual(["focus", "blur", "focus", "blur"]);

    // Enter on a button the keyboard reached presses that button.
    const button = document.body.appendChild(document.createElement("button"));
    expect(press("Enter", {}, button)).toBe(false);
    expect(probe.props.ThreadPopout ?? null).toBeNull();
    expect(press("Enter")).toBe(true);
    expect(probe.props.ThreadPopout?.thread.id).toBe("short");
  });

  it("Escape closes the search alone, then clears the multi-selection; the digits pick views by place", async () => {
    probe.views = ["inbox", "updates", "social", "promotions", "all", "sent"].map((id) => view(id));
    probe.threads = listed(["a", 300], ["b", 200]);
    renderFrame();
    await settle();
    act(() => list().onToggleMulti("b"));
    act(() => viewBar()?.onOpenSearch());
    const field = document.body.appendChild(document.createElement("input"));

    press("Escape", {}, field);
    expect(viewBar()?.searchOpen).toBe(false);
    expect(list().multiSelected.size).toBe(2);
    press("Escape");
    expect(list().multiSelected.size).toBe(0);

    press("6", { code: "Digit6" });
    expect(viewBar()?.activeId).toBe("sent");
    press("7", { code: "Digit7" });
    expect(viewBar()?.activeId).toBe("sent");
    press("1", { code: "Digit1" });
    expect(viewBar()?.activeId).toBe("inbox");
  });

  it("triages the active thread or the multi-selection, and opens the thread's dialogs and the unsubscribe question", async () => {
    probe.threads = listed(["a", 500], ["b", 400], ["c", 300], ["d", 200], ["e", 100]);
    renderFrame();
    await settle();
    const ids = () => list().threads.map((t) => t.id);

    expect(press("e")).toBe(false);
    expect(ids()).toEqual(["b", "c", "d", "e"]);
    press("#", { shiftKey: true, code: "Digit3" });
    expect(ids()).toEqual(["c", "d", "e"]);
    expect(press("Delete")).toBe(true);
    expect(ids()).toEqual(["d", "e"]);
    expect(toastHub.snapshot().map((t) => t.title)).toEqual(["Archived", "Deleted", "Deleted"]);

    expect(press("h")).toBe(true);
    expect(probe.props.SnoozePicker?.threadSubject).toBe("d");
    act(() => probe.props.SnoozePicker?.onClose());
    expect(press("m")).toBe(true);
    expect(probe.props.MoveDialog?.threadSubject).toBe("d");
    act(() => probe.props.MoveDialog?.onClose());
    press("u");
    expect(probe.paneCalls).toEqual(["askUnsubscribe"]);

    act(() => list().onToggleMulti("e"));
    press("e");
    expect(ids()).toEqual([]);
    expect(press("Delete")).toBe(false);
  });

  it("? opens the shortcuts help and Ctrl+Shift+D the debug panel, each resting the mail keys", async () => {
    probe.threads = listed(["a", 300], ["b", 200]);
    renderFrame();
    await settle();
    expect(press("?", { shiftKey: true, code: "Slash" })).toBe(true);
    expect(probe.props.ShortcutsHelp).toBeTruthy();
    press("j");
    await nextFrame();
    expect(list().activeThreadId).toBe("a");
    act(() => probe.props.ShortcutsHelp?.onClose());
    expect(probe.props.ShortcutsHelp).toBeNull();

    expect(press("d", { ctrlKey: true, code: "KeyD" })).toBe(false);
    expect(probe.props.DebugPanel ?? null).toBeNull();
    expect(press("D", { ctrlKey: true, shiftKey: true, code: "KeyD" })).toBe(true);
    expect(probe.props.DebugPanel?.activeThread?.id).toBe("a");
  });

  it("Ctrl+P asks for a conversation without one, and reports a print that fails", async () => {
    probe.threads = [];
    const { rerender } = renderFrame();
    await settle();
    expect(press("p", { ctrlKey: true, code: "KeyP" })).toBe(true);
    await backgroundSettledForTests();
    const toasts = () => toastHub.snapshot().map((t) => [t.kind, t.title, t.body, t.durationMs]);
    expect(toasts()).toEqual([["info", "Open a conversation to print it", "", 3500]]);

    toastHub.clear();
    probe.threads = listed(["a", 300]);
    rerender(
      <CatalogueProvider>
        <PrototypeApp />
      </CatalogueProvider>,
    );
    await settle();
    press("p", { ctrlKey: true, code: "KeyP" });
    await waitFor(() => expect(toasts()).toEqual([["error", "Could not print the thread", "", 10_000]]));
  });

  it("Alt+1 to Alt+3 make that account active when it exists", async () => {
    useAccountStore.setState({ accounts: [account("acc1", "imap"), account("acc2", "imap")], activeAccountId: "acc1" });
    renderFrame();
    await settle();
    press("3", { altKey: true, code: "Digit3" });
    expect(useAccountStore.getState().activeAccountId).toBe("acc1");
    expect(press("2", { altKey: true, code: "Digit2" })).toBe(true);
    expect(useAccountStore.getState().activeAccountId).toBe("acc2");
  });
});

describe("moving threads", () => {
  const list = () => probe.props.ThreadList as ThreadListProps;
  beforeEach(() => {
    probe.threads = [
      { ...thread("new"), categories: ["inbox"], lastDate: 300 },
      { ...thread("mid"), categories: ["inbox"], lastDate: 200 },
      { ...thread("old"), categories: ["inbox"], lastDate: 100 },
    ];
    probe.views = [view("inbox"), view("updates"), view("all"), view("sent", "optional")];
    categoryMoves.moveThreadToCategory.mockClear();
    categoryMoves.undoMove.mockClear();
    toastHub.clear();
  });

  it("a drop from the inbox onto Updates takes the thread out, selects the next and offers undo for 3 s", async () => {
    renderFrame();
    await settle();
    act(() => viewBar()?.onDropThread?.("new", "shop@x.se", "updates"));
    expect(list().threads.map((th) => th.id)).toEqual(["mid", "old"]);
    expect(list().activeThreadId).toBe("mid");
    await act(() => backgroundSettledForTests());
    expect(categoryMoves.moveThreadToCategory).toHaveBeenCalledWith("acc1", "new", "shop@x.se", "Updates", null);
    const [offer] = toastHub.snapshot();
    expect([offer?.title, offer?.body, offer?.durationMs]).toEqual(["Moved to Updates", "Click here to undo", 3000]);
    act(() => offer?.onClick?.());
    expect(categoryMoves.undoMove).toHaveBeenCalledWith("acc1", { threadId: "new", newCategory: "Updates" });
  });

  it.each(["all", "sent"])("a drop on %s changes nothing", async (target) => {
    renderFrame();
    await settle();
    act(() => viewBar()?.onDropThread?.("new", "shop@x.se", target));
    await act(() => backgroundSettledForTests());
    expect(list().threads.map((th) => th.id)).toEqual(["new", "mid", "old"]);
    expect(categoryMoves.moveThreadToCategory).not.toHaveBeenCalled();
    expect(toastHub.snapshot()).toEqual([]);
  });

  it("the reading pane's move opens the move dialog for the thread, whose pick closes it and moves", async () => {
    renderFrame();
    await settle();
    act(() => probe.props.MailView?.onMove());
    expect(probe.props.MoveDialog?.threadSubject).toBe("new");
    expect(probe.props.MoveDialog?.onCreateFolder).toBeDefined();
    act(() => probe.props.MoveDialog?.onSelect({ kind: "category", category: "Social" }));
    expect(probe.props.MoveDialog).toBeNull();
    expect(list().threads.map((th) => th.id)).toEqual(["mid", "old"]);
    await act(() => backgroundSettledForTests());
    expect(categoryMoves.moveThreadToCategory).toHaveBeenCalledWith("acc1", "new", null, "Social", null);
  });

  it("the context menu's move opens the dialog for the menu's thread, and the menu offers its task entry", async () => {
    renderFrame();
    await settle();
    act(() => list().onContextMenu("old", 10, 10));
    expect(probe.props.ThreadContextMenu?.onCreateTask).toBeTypeOf("function");
    act(() => probe.props.ThreadContextMenu?.onMove());
    expect(probe.props.MoveDialog?.threadSubject).toBe("old");
  });
});
