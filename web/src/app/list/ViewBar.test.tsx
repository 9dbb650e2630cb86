import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CatalogueProvider, i18n } from "../../locales";
import { THREAD_DRAG_TYPE } from "../shared/helpers";
import type { V2View } from "./useV2Views";
import { ViewBar, type ViewBarProps } from "./ViewBar";

/**
 * jsdom has no DataTransfer. This one keeps the browser's rule that matters here: while a drag
 * passes over targets its data is protected (types readable, values empty); only the drop reads it.
 */
class DragData {
  private readonly entries = new Map<string, string>();
  protectedMode = false;
  effectAllowed = "all";
  dropEffect = "none";
  get types(): string[] {
    return [...this.entries.keys()];
  }
  setData(type: string, value: string): void {
    this.entries.set(type, value);
  }
  getData(type: string): string {
    return this.protectedMode ? "" : (this.entries.get(type) ?? "");
  }
}

const view = (id: string, name: string, unread = 0, kind: V2View["kind"] = "builtin"): V2View => ({
  id,
  name,
  unread,
  builtin: kind === "builtin",
  kind,
});

const VIEWS: V2View[] = [
  view("inbox", "INBOX", 3),
  view("updates", "UPDATES"),
  view("all", "ALL", 12),
  view("snoozed", "SNOOZED", 2, "optional"),
  view("folder:Label_7", "Kvitton", 1, "folder"),
  view("filter:unread", "Olästa", 0, "filter"),
];

function setup(overrides: Partial<ViewBarProps> = {}) {
  const props: ViewBarProps = {
    views: VIEWS,
    activeId: "inbox",
    onSelect: vi.fn(),
    onReorder: vi.fn(),
    onAddView: vi.fn(),
    onOpenSearch: vi.fn(),
    onCompose: vi.fn(),
    sync: { kind: "online", lastSyncedAt: 0 },
    accountId: null,
    searchOpen: false,
    searchQuery: "",
    searchLoading: false,
    onSearchChange: vi.fn(),
    onSearchSubmit: vi.fn(),
    onCloseSearch: vi.fn(),
    onDropThread: vi.fn(),
    ...overrides,
  };
  const wrap = (ui: ReactElement) => <CatalogueProvider>{ui}</CatalogueProvider>;
  const result = render(wrap(<ViewBar {...props} />));
  return { props, rerender: (next: Partial<ViewBarProps>) => result.rerender(wrap(<ViewBar {...props} {...next} />)) };
}

const tab = (viewId: string): HTMLElement => {
  const el = document.querySelector<HTMLElement>(`.v2-view-tab[data-view-id="${viewId}"]`);
  if (!el) throw new Error(`no tab ${viewId}`);
  return el;
};
const tabAt = (index: number): HTMLElement => tab((VIEWS[index] as V2View).id);

function threadDrag(payload: string): DragData {
  const data = new DragData();
  data.setData(THREAD_DRAG_TYPE, payload);
  data.setData("text/plain", "Offert");
  data.protectedMode = true;
  return data;
}

afterEach(() => {
  cleanup();
  act(() => i18n.activate("en"));
  vi.restoreAllMocks();
});

describe("ViewBar tabs", () => {
  it("shows each view's badge except on all, and names the view and its digit key in the tool tip", () => {
    setup();
    expect(tab("inbox").textContent).toBe("INBOX3");
    expect(tab("updates").textContent).toBe("UPDATES");
    expect(tab("all").textContent).toBe("ALL");
    expect(tab("folder:Label_7").textContent).toBe("Kvitton1");
    expect(tab("inbox").className).toBe("v2-view-tab is-active");
    expect(tab("inbox").title).toBe("Go to INBOX · Shortcut: 1");
    expect(tab("folder:Label_7").title).toBe("Go to Kvitton · Shortcut: 5");

    act(() => i18n.activate("sv"));
    expect(tab("all").title).toBe("Gå till ALL · Kortkommando: 3");
  });

  it("reports a click on a tab, the new-view tab, search and compose", () => {
    const { props } = setup();
    fireEvent.click(tab("snoozed"));
    fireEvent.click(screen.getByTitle("Create your own view"));
    fireEvent.click(screen.getByTitle("Search (/)"));
    fireEvent.click(screen.getByRole("button", { name: "Compose" }));
    expect(props.onSelect).toHaveBeenCalledWith("snoozed");
    expect(props.onAddView).toHaveBeenCalledOnce();
    expect(props.onOpenSearch).toHaveBeenCalledOnce();
    expect(props.onCompose).toHaveBeenCalledOnce();
  });
});

describe("ViewBar reordering by drag", () => {
  const ids = VIEWS.map((v) => v.id);

  function dragTab(from: number, to: number): DragData {
    const data = new DragData();
    fireEvent.dragStart(tabAt(from), { dataTransfer: data });
    data.protectedMode = true;
    fireEvent.dragOver(tabAt(to), { dataTransfer: data });
    return data;
  }

  it.each([
    { from: 1, to: 3, order: ["inbox", "all", "snoozed", "updates", "folder:Label_7", "filter:unread"] },
    { from: 4, to: 0, order: ["folder:Label_7", "inbox", "updates", "all", "snoozed", "filter:unread"] },
    { from: 0, to: 5, order: ["updates", "all", "snoozed", "folder:Label_7", "filter:unread", "inbox"] },
  ])("tab $from dropped on tab $to gives the new order", ({ from, to, order }) => {
    const { props } = setup();
    const data = dragTab(from, to);
    expect(data.getData("text/plain")).toBe("");
    data.protectedMode = false;
    expect(data.effectAllowed).toBe("move");
    expect(data.dropEffect).toBe("move");
    fireEvent.drop(tabAt(to), { dataTransfer: data });
    fireEvent.dragEnd(tabAt(from), { dataTransfer: data });
    expect(props.onReorder).toHaveBeenCalledExactlyOnceWith(order);
  });

  it("marks the dragged tab and the tab it hovers, and clears both on the drop", () => {
    setup();
    const data = dragTab(1, 3);
    expect(tabAt(1).classList.contains("is-dragging")).toBe(true);
    expect(tabAt(3).style.boxShadow).toBe("inset 2px 0 0 var(--v2-accent)");
    data.protectedMode = false;
    fireEvent.drop(tabAt(3), { dataTransfer: data });
    expect(tabAt(1).classList.contains("is-dragging")).toBe(false);
    expect(tabAt(3).style.boxShadow).toBe("");

    // The active tab hovered keeps its underline beside the bar.
    dragTab(2, 0);
    expect(tabAt(0).style.boxShadow).toBe("inset 2px 0 0 var(--v2-accent), inset 0 -2px 0 var(--v2-accent)");
  });

  it("changes nothing when a tab is dropped on itself or the drag ends elsewhere", () => {
    const { props } = setup();
    const data = dragTab(2, 2);
    expect(tabAt(2).style.boxShadow).toBe("");
    data.protectedMode = false;
    fireEvent.drop(tabAt(2), { dataTransfer: data });
    dragTab(3, 1);
    fireEvent.dragEnd(tabAt(3));
    expect(props.onReorder).not.toHaveBeenCalled();
    expect(document.querySelector(".is-dragging")).toBeNull();
    expect(tabAt(1).style.boxShadow).toBe("");
  });

  it.each([
    { text: "2", order: ["inbox", "updates", "snoozed", "folder:Label_7", "all", "filter:unread"] },
    { text: "", order: null },
    { text: "Offert", order: null },
    { text: "9", order: null },
    { text: "1.5", order: null },
  ])("a drag from elsewhere carrying text $text dropped on tab 4", ({ text, order }) => {
    const { props } = setup();
    const data = new DragData();
    data.setData("text/plain", text);
    fireEvent.drop(tabAt(4), { dataTransfer: data });
    if (order) expect(props.onReorder).toHaveBeenCalledExactlyOnceWith(order);
    else expect(props.onReorder).not.toHaveBeenCalled();
    expect(ids).toEqual(VIEWS.map((v) => v.id));
  });
});

describe("ViewBar thread drops", () => {
  const PAYLOAD = JSON.stringify({ threadId: "t-42", fromAddress: "kund@example.se", subject: "Offert" });

  it.each([
    { viewId: "inbox", accepts: true },
    { viewId: "updates", accepts: true },
    { viewId: "folder:Label_7", accepts: true },
    { viewId: "all", accepts: false },
    { viewId: "snoozed", accepts: false },
    { viewId: "filter:unread", accepts: false },
  ])("a thread over $viewId: accepted $accepts", ({ viewId, accepts }) => {
    const { props } = setup();
    const data = threadDrag(PAYLOAD);
    // dispatchEvent answers false when the handler took the drop (prevented the default).
    const refused = fireEvent.dragOver(tab(viewId), { dataTransfer: data });
    expect(refused).toBe(!accepts);
    expect(tab(viewId).classList.contains("is-thread-drop")).toBe(accepts);
    expect(tab(viewId).style.boxShadow).toBe(accepts ? "inset 0 0 0 2px var(--v2-accent)" : "");
    expect(document.querySelectorAll(".is-thread-drop")).toHaveLength(accepts ? 1 : 0);

    data.protectedMode = false;
    fireEvent.drop(tab(viewId), { dataTransfer: data });
    if (accepts) expect(props.onDropThread).toHaveBeenCalledExactlyOnceWith("t-42", "kund@example.se", viewId);
    else expect(props.onDropThread).not.toHaveBeenCalled();
    expect(props.onReorder).not.toHaveBeenCalled();
    expect(document.querySelector(".is-thread-drop")).toBeNull();
  });

  it("passes an empty sender when the payload has none", () => {
    const { props } = setup();
    const data = threadDrag(JSON.stringify({ threadId: "t-1" }));
    fireEvent.dragOver(tab("folder:Label_7"), { dataTransfer: data });
    data.protectedMode = false;
    fireEvent.drop(tab("folder:Label_7"), { dataTransfer: data });
    expect(props.onDropThread).toHaveBeenCalledExactlyOnceWith("t-1", "", "folder:Label_7");
  });

  it.each(["{not json", JSON.stringify({ fromAddress: "a@b.se" }), "null"])(
    "logs and ignores unreadable thread data %s",
    (payload) => {
      const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
      const { props } = setup();
      const data = threadDrag(payload);
      fireEvent.dragOver(tab("inbox"), { dataTransfer: data });
      data.protectedMode = false;
      fireEvent.drop(tab("inbox"), { dataTransfer: data });
      expect(props.onDropThread).not.toHaveBeenCalled();
      expect(warn).toHaveBeenCalledWith("[ViewBar] kunde inte parsa thread-drop:", expect.any(Error));
      expect(tab("inbox").classList.contains("is-thread-drop")).toBe(false);
    },
  );

  it("clears the outline when the thread leaves the tab", () => {
    setup();
    const data = threadDrag(PAYLOAD);
    fireEvent.dragOver(tab("inbox"), { dataTransfer: data });
    expect(tab("inbox").classList.contains("is-thread-drop")).toBe(true);
    fireEvent.dragLeave(tab("inbox"), { dataTransfer: data });
    expect(tab("inbox").classList.contains("is-thread-drop")).toBe(false);
  });
});

describe("ViewBar search form", () => {
  const input = () => screen.getByRole("textbox", { name: "Search" }) as HTMLInputElement;

  it("takes the focus and selects the query when search opens", () => {
    const { rerender } = setup({ searchQuery: "offert" });
    expect(screen.queryByRole("textbox")).toBeNull();
    rerender({ searchOpen: true, searchQuery: "offert" });
    expect(document.activeElement).toBe(input());
    expect([input().selectionStart, input().selectionEnd]).toEqual([0, 6]);
    expect(input().placeholder).toBe("Search all email, from:, subject:, has:attachment, is:unread …");
    expect(document.querySelector(".v2-viewbar.v2-viewbar-search")).not.toBeNull();
    expect(document.querySelector(".v2-view-tab")).toBeNull();
  });

  it.each([
    { name: "Ctrl+A", init: { key: "a", ctrlKey: true } },
    { name: "Meta+A", init: { key: "a", metaKey: true } },
  ])("$name selects the query text and never reaches the window's keys", ({ init }) => {
    const windowKeys = vi.fn();
    window.addEventListener("keydown", windowKeys);
    try {
      setup({ searchOpen: true, searchQuery: "from:anna" });
      input().setSelectionRange(3, 3);
      fireEvent.keyDown(input(), init);
      expect(windowKeys).not.toHaveBeenCalled();
      expect([input().selectionStart, input().selectionEnd]).toEqual([0, 9]);
    } finally {
      window.removeEventListener("keydown", windowKeys);
    }
  });

  it("runs the search at once on Enter and closes it on Escape", () => {
    const { props } = setup({ searchOpen: true, searchQuery: "offert" });
    expect(fireEvent.keyDown(input(), { key: "Enter" })).toBe(false);
    expect(props.onSearchSubmit).toHaveBeenCalledOnce();
    expect(props.onCloseSearch).not.toHaveBeenCalled();
    expect(fireEvent.keyDown(input(), { key: "Escape" })).toBe(false);
    expect(props.onCloseSearch).toHaveBeenCalledOnce();
    fireEvent.keyDown(input(), { key: "a" });
    expect(props.onSearchSubmit).toHaveBeenCalledOnce();
  });

  it("reports every change, closes from its button and shows the keys of the hint", () => {
    const { props } = setup({ searchOpen: true, searchQuery: "of" });
    fireEvent.change(input(), { target: { value: "off" } });
    expect(props.onSearchChange).toHaveBeenCalledWith("off");
    const close = screen.getByRole("button", { name: "Close search" });
    expect(close.title).toBe("Close search (Esc)");
    fireEvent.click(close);
    expect(props.onCloseSearch).toHaveBeenCalledOnce();
    const hint = document.querySelector(".v2-search-hint") as HTMLElement;
    expect(hint.textContent).toBe("Enter to search · Esc to close");
    expect(within(hint).getByText("Enter").tagName).toBe("KBD");
    expect(within(hint).getByText("Esc").tagName).toBe("KBD");
  });

  it("spins its icon while a search is running", () => {
    const { rerender } = setup({ searchOpen: true, searchQuery: "offert", searchLoading: true });
    expect(document.querySelector(".v2-search-icon.v2-search-icon-spin")).not.toBeNull();
    rerender({ searchOpen: true, searchQuery: "offert", searchLoading: false });
    expect(document.querySelector(".v2-search-icon-spin")).toBeNull();
    expect(document.querySelector(".v2-search-icon")).not.toBeNull();
  });
});
