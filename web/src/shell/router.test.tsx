import { createMemoryHistory, RouterContextProvider } from "@tanstack/react-router";
import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import * as threadNavigation from "../stores/threadNavigation";
import {
  closeThread,
  createAppRouter,
  getCurrentThreadId,
  getCurrentView,
  navigateToView,
  openHelp,
  openSettings,
  openThread,
  useCurrentCategory,
  useCurrentThreadId,
  useCurrentView,
  validateMailSearch,
} from "./router";

async function startAt(path: string) {
  const router = createAppRouter(createMemoryHistory({ initialEntries: [path] }));
  await router.load();
  return router;
}

afterEach(() => threadNavigation.registerThreadNavigation(null));

describe("validateMailSearch", () => {
  it.each([
    [{ category: "Spam", q: "" }, {}],
    [{ q: "invoice", category: "Social" }, { q: "invoice", category: "Social" }],
    [{ q: 5, category: "primary", page: 2 }, {}],
  ])("%o → %o", (raw, kept) => {
    expect(validateMailSearch(raw)).toEqual(kept);
  });
});

// A folder label id holds a "/" and a space, so it must survive being a path segment.
const FOLDER = "folder-Projekt/Q1 plan";

describe("route table", () => {
  it.each<{ from: string; act?: () => Promise<void>; path: string; search?: object; view: string; thread: string | null }>([
    { from: "/", path: "/v2", view: "inbox", thread: null },
    { from: "/v2", path: "/v2", view: "inbox", thread: null },
    { from: "/settings", path: "/settings/general", view: "settings", thread: null },
    { from: "/help", path: "/help/getting-started", view: "help", thread: null },
    { from: "/tasks", path: "/tasks", view: "tasks", thread: null },
    { from: "/attachments", path: "/attachments", view: "attachments", thread: null },
    { from: "/smart-folder/sf1/thread/t1", path: "/smart-folder/sf1/thread/t1", view: "smart-folder:sf1", thread: "t1" },
    {
      from: "/mail/inbox?q=x",
      act: () => navigateToView("L1", { category: "Social" }),
      path: "/label/L1",
      search: {},
      view: "L1",
      thread: null,
    },
    {
      from: "/mail/inbox?q=invoice",
      act: () => navigateToView("inbox", { category: "Social" }),
      path: "/mail/inbox",
      search: { category: "Social" },
      view: "inbox",
      thread: null,
    },
    {
      from: "/label/L1?q=x",
      act: () => navigateToView("smart-folder:sf2", { threadId: "t2", category: "Updates" }),
      path: "/smart-folder/sf2/thread/t2",
      search: {},
      view: "smart-folder:sf2",
      thread: "t2",
    },
    {
      from: "/mail/inbox/thread/t1?q=x",
      act: () => navigateToView("calendar", { threadId: "t9" }),
      path: "/calendar",
      view: "calendar",
      thread: null,
    },
    {
      from: "/settings/general",
      act: () => openThread("t1"),
      path: "/mail/inbox/thread/t1",
      search: {},
      view: "inbox",
      thread: "t1",
    },
    {
      from: "/label/L?q=x",
      act: () => openThread("t1"),
      path: "/label/L/thread/t1",
      search: { q: "x" },
      view: "L",
      thread: "t1",
    },
    {
      from: "/mail/sent/thread/t0?category=Updates",
      act: () => openThread("t1"),
      path: "/mail/sent/thread/t1",
      search: { category: "Updates" },
      view: "sent",
      thread: "t1",
    },
    {
      from: "/smart-folder/sf1/thread/t1?q=y",
      act: () => closeThread(),
      path: "/smart-folder/sf1",
      search: { q: "y" },
      view: "smart-folder:sf1",
      thread: null,
    },
    { from: "/calendar", act: () => closeThread(), path: "/mail/inbox", search: {}, view: "inbox", thread: null },
    { from: "/label/L?q=x", act: () => closeThread(), path: "/mail/inbox", search: {}, view: "inbox", thread: null },
    { from: "/v2", act: () => openSettings("accounts"), path: "/settings/accounts", view: "settings", thread: null },
    { from: "/v2", act: () => openSettings(), path: "/settings/general", view: "settings", thread: null },
    { from: "/tasks", act: () => openHelp(), path: "/help/getting-started", view: "help", thread: null },
  ])("from $from to $path", async ({ from, act: move, path, search, view, thread }) => {
    const router = await startAt(from);
    await move?.();
    expect(router.state.location.pathname).toBe(path);
    if (search) expect(router.state.location.search).toEqual(search);
    expect(getCurrentView()).toBe(view);
    expect(getCurrentThreadId()).toBe(thread);
  });

  it("keeps a folder id with a slash and a space through opening and closing a thread", async () => {
    const router = await startAt("/v2");
    await navigateToView(FOLDER);
    expect(getCurrentView()).toBe(FOLDER);

    await openThread("t1");
    expect(getCurrentView()).toBe(FOLDER);
    expect(getCurrentThreadId()).toBe("t1");

    await openThread("t2");
    expect(getCurrentView()).toBe(FOLDER);
    expect(getCurrentThreadId()).toBe("t2");

    await closeThread();
    expect(getCurrentView()).toBe(FOLDER);
    expect(getCurrentThreadId()).toBeNull();
    expect(router.state.matches.map((m) => m.routeId)).toContain("/label/$labelId");
  });
});

describe("thread navigation for the stores", () => {
  it("answers nothing and goes nowhere before a router is made", () => {
    expect(threadNavigation.getCurrentThreadId()).toBeNull();
    expect(() => threadNavigation.openThread("t1")).not.toThrow();
  });

  it("reads and moves the route once the router is made", async () => {
    const router = await startAt("/label/L/thread/t1?q=x");
    expect(threadNavigation.getCurrentThreadId()).toBe("t1");

    threadNavigation.openThread("t2");
    await vi.waitFor(() => expect(router.state.location.pathname).toBe("/label/L/thread/t2"));
    expect(router.state.location.search).toEqual({ q: "x" });
  });
});

describe("route hooks", () => {
  function Probe() {
    return (
      <output>
        {useCurrentView()}|{useCurrentThreadId() ?? "none"}|{useCurrentCategory()}
      </output>
    );
  }

  it.each([
    ["/v2", "inbox|none|Primary"],
    ["/mail/inbox/thread/t1?category=Social", "inbox|t1|Social"],
    ["/mail/inbox?category=Spam", "inbox|none|Primary"],
    ["/label/L?q=x", "L|none|Primary"],
  ])("on %s they read %s", async (path, shown) => {
    const router = await startAt(path);
    render(
      <RouterContextProvider router={router}>
        <Probe />
      </RouterContextProvider>,
    );
    expect(screen.getByRole("status").textContent).toBe(shown);
  });

  it("follow a navigation", async () => {
    const router = await startAt("/mail/inbox?category=Updates");
    render(
      <RouterContextProvider router={router}>
        <Probe />
      </RouterContextProvider>,
    );
    expect(screen.getByRole("status").textContent).toBe("inbox|none|Updates");
    await act(() => openThread("t3"));
    expect(screen.getByRole("status").textContent).toBe("inbox|t3|Updates");
    await act(() => navigateToView("settings"));
    expect(screen.getByRole("status").textContent).toBe("settings|none|Primary");
  });
});
