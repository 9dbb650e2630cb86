/**
 * The pages of the earlier frame under a real router on a real settings table, and the frame's
 * keyboard commands with the user's overrides.
 */
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getSetting, setSetting } from "../../core/settings/settings";
import { DEFAULT_KEY_BINDINGS, loadKeyMap, mergeKeyBindings, useKeyMapStore } from "../../kit/keymap";
import { useComposerStore } from "../../stores/composerStore";
import { useContextMenuStore } from "../../stores/contextMenuStore";
import { registerThreadNavigation } from "../../stores/threadNavigation";
import { useThreadStore } from "../../stores/threadStore";
import { useUiStore } from "../../stores/uiStore";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { useFrameShortcuts } from "./frameShortcuts";
import { renderPageAt as renderAt } from "./pageRouterForTests";

// A loaded two-core machine can take seconds for one host round trip.
vi.setConfig({ testTimeout: 60_000 });
configure({ asyncUtilTimeout: 30_000 });

useSqliteHost({ migrated: true });
captureConsole();

const shown = (attribute: string) => document.querySelector(`[${attribute}]`)?.getAttribute(attribute);

afterEach(() => {
  cleanup();
  registerThreadNavigation(null);
});

describe("the pages", () => {
  it.each([
    ["/settings/unknown", "data-settings-tab", "general"],
    ["/settings/labels", "data-settings-tab", "labels"],
    ["/help/unknown", "data-help-topic", "getting-started"],
    ["/help/privacy", "data-help-topic", "privacy"],
  ])("%s shows %s %s", async (path, attribute, value) => {
    renderAt(path);
    await waitFor(() => expect(shown(attribute)).toBe(value));
  });

  it("changes settings tabs through the route", async () => {
    const router = renderAt("/settings/general");
    fireEvent.click(await screen.findByRole("tab", { name: "Labels" }));
    await waitFor(() => expect(router.state.location.pathname).toBe("/settings/labels"));
    await waitFor(() => expect(shown("data-settings-tab")).toBe("labels"));
  });

  it("edits the sidebar's items, never hiding the inbox, and stores them", async () => {
    useUiStore.setState({ sidebarNavConfig: null });
    renderAt("/settings/general");
    const inbox = (await screen.findByLabelText("Show Inbox")) as HTMLInputElement;
    expect(inbox.disabled).toBe(true);
    fireEvent.click(screen.getByLabelText("Show Labels"));
    fireEvent.click(document.querySelector('[data-nav-entry="starred"] [title="Move up"]')!);
    await waitFor(async () => {
      const stored = JSON.parse((await getSetting("sidebar_nav_config")) ?? "[]") as Array<{ id: string; visible: boolean }>;
      expect(stored.slice(0, 2).map((e) => e.id)).toEqual(["starred", "inbox"]);
      expect(stored.find((e) => e.id === "labels")?.visible).toBe(false);
    });
  });

  it("writes the remote-image toggle as text", async () => {
    renderAt("/settings/general");
    const box = (await screen.findByRole("checkbox", { name: "Block remote images" })) as HTMLInputElement;
    await waitFor(() => expect(box.disabled).toBe(false));
    expect(box.checked).toBe(true);
    fireEvent.click(box);
    await waitFor(async () => expect(await getSetting("block_remote_images")).toBe("false"));
  });
});

function Keys() {
  useFrameShortcuts({});
  return <input aria-label="field" />;
}

describe("the frame's keys", () => {
  let events: Array<{ type: string; detail: unknown }> = [];
  const record = (e: Event) => events.push({ type: e.type, detail: (e as CustomEvent).detail });
  const NAMES = ["dariv-inline-reply", "dariv-move-to-folder", "dariv-extract-task"];
  let threadId: string | null = null;

  beforeEach(() => {
    events = [];
    threadId = null;
    NAMES.forEach((n) => window.addEventListener(n, record));
    registerThreadNavigation({ getCurrentThreadId: () => threadId, openThread: () => undefined });
    useKeyMapStore.setState({ bindings: DEFAULT_KEY_BINDINGS });
    useComposerStore.getState().closeComposer();
    useContextMenuStore.getState().closeMenu();
    useThreadStore.getState().clearMultiSelect();
  });
  afterEach(() => NAMES.forEach((n) => window.removeEventListener(n, record)));

  const press = (key: string, target: Element | Window = window) => act(() => void fireEvent.keyDown(target, { key }));

  it("closes only the context menu on Escape, then the composer on the next", () => {
    render(<Keys />);
    useComposerStore.getState().openComposer();
    useContextMenuStore.getState().openMenu("thread", { x: 1, y: 1 }, { threadId: "t1" });
    press("Escape");
    expect([useContextMenuStore.getState().menuType, useComposerStore.getState().isOpen]).toEqual([null, true]);
    press("Escape");
    expect(useComposerStore.getState().isOpen).toBe(false);
  });

  it.each([
    ["reply", "r", "reply"],
    ["replyAll", "r", "replyAll"],
    ["reply", "a", "replyAll"],
    ["reply", "f", "forward"],
  ] as const)("with the preferred mode %s, %s fires an inline reply in mode %s for the open thread only", (preferred, key, mode) => {
    useUiStore.setState({ defaultReplyMode: preferred });
    render(<Keys />);
    press(key);
    expect(events).toEqual([]);
    threadId = "t7";
    press(key);
    expect(events).toEqual([{ type: "dariv-inline-reply", detail: { mode, threadId: "t7" } }]);
  });

  it("moves the selection, else the open thread, and asks for a task from the open thread", () => {
    render(<Keys />);
    threadId = "t1";
    press("v");
    useThreadStore.setState({ selectedThreadIds: new Set(["t2", "t3"]) });
    press("v");
    press("t");
    expect(events).toEqual([
      { type: "dariv-move-to-folder", detail: { threadIds: ["t1"] } },
      { type: "dariv-move-to-folder", detail: { threadIds: ["t2", "t3"] } },
      { type: "dariv-extract-task", detail: { threadId: "t1" } },
    ]);
  });

  it("leaves letters typed into a field alone", () => {
    render(<Keys />);
    press("c", screen.getByLabelText("field"));
    expect(useComposerStore.getState().isOpen).toBe(false);
  });

  it("lets a stored override win over the default key", async () => {
    await setSetting("custom_shortcuts", JSON.stringify({ "action.compose": "n" }));
    await loadKeyMap();
    render(<Keys />);
    press("c");
    expect(useComposerStore.getState().isOpen).toBe(false);
    press("n");
    expect(useComposerStore.getState().isOpen).toBe(true);
  });

  it.each([
    ["text that is not JSON", "{not json", {}],
    ["a list", '["n"]', {}],
    ["entries of the wrong kind beside a good one", '{"action.compose": 5, "bogus": "x", "action.reply": "  ", "action.forward": "g"}', { "action.forward": "g" }],
  ])("ignores %s", async (_case, stored, changed) => {
    expect(mergeKeyBindings(stored)).toEqual({ ...DEFAULT_KEY_BINDINGS, ...changed });
    await setSetting("custom_shortcuts", stored);
    await loadKeyMap();
    expect(useKeyMapStore.getState().bindings).toEqual({ ...DEFAULT_KEY_BINDINGS, ...changed });
  });
});
