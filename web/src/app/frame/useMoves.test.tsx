/** Moving threads from the main window, on the in-process SQLite host with a scripted provider. */
import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { labelsOf, scriptedProvider, seedThread, type ScriptedProvider } from "../../testing/actionTestKit";
import { resetUndoStackForTests, undoStack } from "../../core/actions/undoStack";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import { getDb } from "../../core/db/database";
import { resetRecentArchivesForTests } from "../../core/data/recentArchives";
import { setQueueEnvironmentForTests } from "../../core/queue/environment";
import { toastHub } from "../../core/toastHub";
import { getThreadCategoryWithManual } from "../../services/categories/categoryStore";
import { clearEmailProvidersForTests, setEmailProviderForTests } from "../../services/emailProviders";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { listThread } from "../../testing/threadRecords";
import { todayKey } from "../chrome/activityStats";
import type { V2Thread } from "../list/useV2Threads";
import type { V2View } from "../list/useV2Views";
import { useThreadActions } from "../reading/useThreadActions";
import { useMoves } from "./useMoves";
import { useThreadSelection } from "./useThreadSelection";
import { useTriage } from "./useTriage";

// A loaded machine draws the first dialog of a worker slowly; the default five seconds is not enough.
vi.setConfig({ testTimeout: 30_000 });

const loaded = vi.hoisted(() => ({ messages: [] as unknown[] }));
vi.mock("../reading/useThreadMessages", () => ({
  useThreadMessages: () => ({ messages: loaded.messages, loading: false }),
  useExpandedThreadMessages: () => new Map(),
}));
vi.mock("../../sync/syncManager", () => ({ triggerSync: vi.fn(() => Promise.resolve()) }));

useSqliteHost({ migrated: true });
captureConsole();
let errors: string[] = [];

const ACCOUNT = "a1";
const events: string[] = [];
const record = (e: Event) => void events.push(e.type);
let provider: ScriptedProvider;

const view = (id: string, patch: Partial<V2View> = {}): V2View => ({ id, name: id, unread: 0, builtin: true, kind: "builtin", ...patch });
const VIEWS: V2View[] = [
  view("inbox", { labelId: "INBOX" }),
  view("updates"),
  view("all"),
  view("sent", { labelId: "SENT", kind: "optional" }),
  view("snoozed", { kind: "optional" }),
  view("folder:Label_7", { name: "Projects", kind: "folder", labelId: "Label_7", builtin: false }),
];

beforeEach(async () => {
  events.length = 0;
  errors = [];
  vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => void errors.push(args.map(String).join(" ")));
  loaded.messages = [];
  resetUndoStackForTests();
  resetRecentArchivesForTests();
  toastHub.clear();
  setQueueEnvironmentForTests({ isOnline: () => true, now: () => 1_000_000 });
  clearEmailProvidersForTests();
  provider = scriptedProvider();
  setEmailProviderForTests(ACCOUNT, provider);
  window.addEventListener("dariv-sync-done", record);
  window.addEventListener("dariv-categories-changed", record);
  await (await getDb()).execute("INSERT INTO accounts (id, email, provider) VALUES ($1, $2, 'gmail_api')", [ACCOUNT, "me@example.org"]);
});
afterEach(() => {
  cleanup();
  window.removeEventListener("dariv-sync-done", record);
  window.removeEventListener("dariv-categories-changed", record);
  setQueueEnvironmentForTests(null);
});

/** Threads t1…tn (t1 newest) with the labels given, one message each, sent by news@shop.test. */
async function seed(n: number, labels = ["INBOX"], viewId = "inbox"): Promise<V2Thread[]> {
  const threads: V2Thread[] = [];
  for (let i = 1; i <= n; i++) {
    await seedThread({ threadId: `t${i}`, labels, messages: [[`m${i}`, null]], isRead: true });
    threads.push(
      listThread(`t${i}`, {
        accountId: ACCOUNT,
        lastDate: 10_000 - i,
        categories: [viewId],
        participants: [{ name: "Shop", email: "news@shop.test", isHuman: false, avatarSeed: "news@shop.test" }],
      }),
    );
  }
  return threads;
}

function frame(threads: V2Thread[], viewId = "inbox") {
  return renderHook(() => {
    const actions = useThreadActions(ACCOUNT);
    const selection = useThreadSelection({
      accountId: ACCOUNT,
      viewId,
      threads,
      search: { threadIds: null, extraThreads: [], order: new Map() },
      ownAddresses: ["me@example.org"],
      actions,
    });
    const moves = useMoves({
      accountId: ACCOUNT,
      activeViewId: viewId,
      views: VIEWS,
      selection,
      actions,
      threadById: (id) => threads.find((t) => t.id === id) ?? null,
    });
    const triage = useTriage({ accountId: ACCOUNT, selection, actions, setSnoozeTarget: () => undefined });
    return { selection, moves, triage };
  });
}

const listed = (r: { current: { selection: { orderedThreads: readonly V2Thread[] } } }) => r.current.selection.orderedThreads.map((t) => t.id);
const toasts = () => toastHub.snapshot().map((t) => ({ kind: t.kind, title: t.title, body: t.body, durationMs: t.durationMs }));
const settle = () =>
  act(async () => {
    await backgroundSettledForTests();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
const categoryOf = (id: string) => getThreadCategoryWithManual(ACCOUNT, id);
async function overrideOf(address: string): Promise<string | null> {
  const rows = await (await getDb()).select<{ category: string }>(
    "SELECT category FROM sender_category_overrides WHERE account_id = $1 AND from_address = $2",
    [ACCOUNT, address],
  );
  return rows[0]?.category ?? null;
}
async function archivesToday(): Promise<number> {
  const rows = await (await getDb()).select<{ count: number }>("SELECT count FROM daily_actions WHERE date = $1 AND action_type = 'archive'", [todayKey()]);
  return rows[0]?.count ?? 0;
}
const moveCalls = () => provider.calls.filter((c) => c.method === "moveToFolder").map((c) => c.args[c.args.length - 1]);

describe("dropping a thread on a view", () => {
  it("from the inbox onto Updates takes it out, selects the next, records the category and offers a 3 s undo", async () => {
    const { result } = frame(await seed(3));
    act(() => result.current.selection.selectThread("t1"));
    act(() => result.current.moves.dropOnView("t1", "news@shop.test", "updates"));
    expect(listed(result)).toEqual(["t2", "t3"]);
    expect(result.current.selection.state.activeThreadId).toBe("t2");
    await settle();
    expect(await categoryOf("t1")).toEqual({ category: "Updates", isManual: true });
    expect(await overrideOf("news@shop.test")).toBe("Updates");
    expect(toasts()).toEqual([{ kind: "info", title: "Moved to Updates", body: "Click here to undo", durationMs: 3000 }]);
    expect(events).toContain("dariv-categories-changed");

    act(() => toastHub.snapshot()[0]?.onClick?.());
    await settle();
    await vi.waitFor(async () => expect(await categoryOf("t1")).toBeNull(), { timeout: 15_000 });
    expect(await overrideOf("news@shop.test")).toBeNull();
  });

  it.each(["all", "sent", "snoozed", "folder:unknown"])("onto %s changes nothing", async (target) => {
    const { result } = frame(await seed(2));
    act(() => result.current.moves.dropOnView("t1", "news@shop.test", target));
    await settle();
    expect(listed(result)).toEqual(["t1", "t2"]);
    expect(await categoryOf("t1")).toBeNull();
    expect(await labelsOf("t1")).toEqual(["INBOX"]);
    expect(provider.calls).toEqual([]);
    expect(toasts()).toEqual([]);
  });

  it("onto a folder view moves the thread into that view's folder", async () => {
    const { result } = frame(await seed(2));
    act(() => result.current.moves.dropOnView("t1", "news@shop.test", "folder:Label_7"));
    await settle();
    expect(moveCalls()).toEqual(["Label_7"]);
    expect(toasts()).toEqual([{ kind: "info", title: "Moved to Projects", body: "Click to undo (Ctrl+Z)", durationMs: 4000 }]);
  });
});

describe("a category picked in the move dialog", () => {
  it("from a user folder brings the thread back to the inbox as a manual Primary", async () => {
    const { result } = frame(await seed(2, ["Label_7"], "folder:Label_7"), "folder:Label_7");
    act(() => result.current.moves.pick("t1", { kind: "category", category: "Primary" }));
    expect(listed(result)).toEqual(["t2"]);
    await settle();
    expect(moveCalls()).toEqual(["inbox"]);
    expect(await labelsOf("t1")).toContain("INBOX");
    expect(await categoryOf("t1")).toEqual({ category: "Primary", isManual: true });
    expect(toasts()).toContainEqual({ kind: "info", title: "Moved to Inbox", body: "The thread is back in the inbox.", durationMs: 3000 });
    expect(events).toEqual(expect.arrayContaining(["dariv-sync-done", "dariv-categories-changed"]));
  });

  it("for a snoozed thread ends the snooze and records no category", async () => {
    const threads = await seed(2, ["SNOOZED"], "snoozed");
    await (await getDb()).execute("UPDATE threads SET is_snoozed = 1, snooze_until = 99999999999 WHERE id = 't1'");
    const { result } = frame(threads, "snoozed");
    act(() => result.current.moves.pick("t1", { kind: "category", category: "Primary" }));
    expect(listed(result)).toEqual(["t2"]);
    await settle();
    const [row] = await (await getDb()).select<{ is_snoozed: number }>("SELECT is_snoozed FROM threads WHERE id = 't1'");
    expect(Number(row?.is_snoozed)).toBe(0);
    expect(await labelsOf("t1")).toContain("INBOX");
    expect(await categoryOf("t1")).toBeNull();
    expect(toasts()).toEqual([{ kind: "info", title: "Moved to Inbox", body: "Snooze removed.", durationMs: 3000 }]);
  });

  it("whose move to the inbox fails shows the thread again and says nothing", async () => {
    provider = scriptedProvider({ moveToFolder: () => Promise.reject(new Error("refused")) });
    setEmailProviderForTests(ACCOUNT, provider);
    const { result } = frame(await seed(2, ["Label_7"], "folder:Label_7"), "folder:Label_7");
    act(() => result.current.moves.pick("t1", { kind: "category", category: "Updates" }));
    expect(listed(result)).toEqual(["t2"]);
    await settle();
    expect(listed(result)).toEqual(["t1", "t2"]);
    expect(await categoryOf("t1")).toBeNull();
    // The move's own failure notice is the action layer's; the flow adds no toast of its own.
    expect(toasts().filter((t) => t.kind !== "error" || t.title.startsWith("Could not move"))).toEqual([]);
  });

  it("takes the sender of the thread's last loaded message for the learned rule", async () => {
    // The list's thread names the shop; the message loaded for it was last written by a friend.
    loaded.messages = [{ id: "m1", threadId: "t1", from: { name: "Friend", email: "friend@example.net" }, date: 1 }];
    const { result } = frame(await seed(1, ["Label_7"], "folder:Label_7"), "folder:Label_7");
    act(() => result.current.selection.selectThread("t1"));
    act(() => result.current.moves.pick("t1", { kind: "category", category: "Social" }));
    await settle();
    expect(await overrideOf("friend@example.net")).toBe("Social");
    expect(await overrideOf("news@shop.test")).toBeNull();
  });

  it("that cannot be recorded reports it and shows the thread again", async () => {
    const { result } = frame(await seed(2));
    await (await getDb()).execute("DROP TABLE thread_categories");
    act(() => result.current.moves.moveToCategory("t1", "news@shop.test", "Social"));
    await settle();
    expect(listed(result)).toEqual(["t1", "t2"]);
    expect(toasts()).toEqual([expect.objectContaining({ kind: "error", title: "Could not move" })]);
    expect(errors.some((line) => line.startsWith("[applyManualMove] failed:"))).toBe(true);
  });
});

describe("a folder picked in the move dialog", () => {
  it("moves the thread, counts it, announces it and undoes to where it was", async () => {
    const { result } = frame(await seed(2));
    act(() => result.current.selection.selectThread("t1"));
    act(() => result.current.moves.pick("t1", { kind: "folder", folderId: "Label_9", folderName: "Kunder/Arkiv" }));
    expect(listed(result)).toEqual(["t2"]);
    expect(result.current.selection.state.activeThreadId).toBe("t2");
    await settle();
    expect(moveCalls()).toEqual(["Label_9"]);
    expect(events).toEqual(expect.arrayContaining(["dariv-sync-done", "dariv-categories-changed"]));
    expect(toasts()).toEqual([{ kind: "info", title: "Moved to Kunder/Arkiv", body: "Click to undo (Ctrl+Z)", durationMs: 4000 }]);
    expect(await archivesToday()).toBe(1);

    await act(() => result.current.triage.undoLast());
    expect(listed(result)).toEqual(["t1", "t2"]);
    expect(await labelsOf("t1")).toContain("INBOX");
    expect(moveCalls()).toEqual(["Label_9", "INBOX"]);
  });

  it("that the server rejects puts the thread back, withdraws its undo and lets Ctrl+Z reach the change before it", async () => {
    const { result } = frame(await seed(3));
    act(() => result.current.triage.archiveOne("t3"));
    await settle();
    expect(await labelsOf("t3")).toEqual([]);
    provider = scriptedProvider({ moveToFolder: () => Promise.reject(new Error("ErrorItemNotFound")) });
    setEmailProviderForTests(ACCOUNT, provider);
    toastHub.clear();

    act(() => result.current.moves.moveToFolder("t1", "Label_9", "Projects"));
    expect(listed(result)).toEqual(["t2"]);
    await settle();
    expect(listed(result)).toEqual(["t1", "t2"]);
    expect(toasts()).toContainEqual({ kind: "error", title: "Could not move to Projects", body: "The email remains in the inbox.", durationMs: 5000 });
    expect(toasts().map((t) => t.title)).not.toContain("Moved to Projects");
    expect(errors.some((line) => line.startsWith("[applyFolderMove] Graph FAILED:"))).toBe(true);
    expect(undoStack.size()).toBe(1);

    setEmailProviderForTests(ACCOUNT, scriptedProvider());
    await act(() => result.current.triage.undoLast());
    expect(await labelsOf("t3")).toEqual(["INBOX"]);
    expect(listed(result)).toEqual(["t1", "t2", "t3"]);
  });
});
