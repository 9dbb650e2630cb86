import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { held, labelsOf, scriptedProvider, seedThread, type ScriptedProvider } from "../../testing/actionTestKit";
import { resetUndoStackForTests, undoStack } from "../../core/actions/undoStack";
import { getDb } from "../../core/db/database";
import { resetRecentArchivesForTests } from "../../core/data/recentArchives";
import { setQueueEnvironmentForTests } from "../../core/queue/environment";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import { toastHub } from "../../core/toastHub";
import { clearEmailProvidersForTests, setEmailProviderForTests } from "../../services/emailProviders";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { listThread } from "../../testing/threadRecords";
import { todayKey } from "../chrome/activityStats";
import type { V2Thread } from "../list/useV2Threads";
import { useThreadActions, type ThreadActions } from "../reading/useThreadActions";
import type { V2Message } from "../reading/useThreadMessages";
import type { SnoozeTarget } from "./frameState";
import { useThreadSelection } from "./useThreadSelection";
import { OPEN_SNOOZE_DIALOG, useTriage } from "./useTriage";

// The reading pane's messages come from the message loader; a case that needs some sets them.
const loaded = vi.hoisted(() => ({ messages: [] as unknown[] }));
vi.mock("../reading/useThreadMessages", () => ({
  useThreadMessages: () => ({ messages: loaded.messages, loading: false }),
  useExpandedThreadMessages: () => new Map(),
}));
vi.mock("../../sync/syncManager", () => ({ triggerSync: vi.fn(() => Promise.resolve()) }));

useSqliteHost({ migrated: true });
const console_ = captureConsole();

const ACCOUNT = "a1";
let now = 1_000_000;
let syncDone = 0;
const countSyncDone = () => void (syncDone += 1);

const thread = (id: string, lastDate: number): V2Thread => listThread(id, { accountId: ACCOUNT, subjectNormalized: `Subject ${id}`, lastDate });

let provider: ScriptedProvider;

beforeEach(async () => {
  now = 1_000_000;
  syncDone = 0;
  loaded.messages = [];
  resetUndoStackForTests();
  // A thread an earlier case archived would otherwise lose its INBOX at this case's first sweep.
  resetRecentArchivesForTests();
  toastHub.clear();
  setQueueEnvironmentForTests({ isOnline: () => true, now: () => now });
  clearEmailProvidersForTests();
  provider = scriptedProvider();
  setEmailProviderForTests(ACCOUNT, provider);
  window.__darivBulkInProgress = undefined;
  window.addEventListener("dariv-sync-done", countSyncDone);
  await (await getDb()).execute("INSERT INTO accounts (id, email, provider) VALUES ($1, $2, 'gmail_api')", [ACCOUNT, "me@example.org"]);
});
afterEach(() => {
  cleanup();
  window.removeEventListener("dariv-sync-done", countSyncDone);
  setQueueEnvironmentForTests(null);
});

/** Threads t1…tn in the inbox (t1 newest), each with one message unless told otherwise. */
async function seed(n: number, patch: { labels?: string[]; withoutMessages?: string[] } = {}): Promise<V2Thread[]> {
  const threads: V2Thread[] = [];
  for (let i = 1; i <= n; i++) {
    const id = `t${i}`;
    const messages: Array<[string, number | null]> = patch.withoutMessages?.includes(id) ? [] : [[`m${i}`, null]];
    await seedThread({ threadId: id, labels: patch.labels ?? ["INBOX"], messages, isRead: true });
    threads.push(thread(id, 10_000 - i));
  }
  return threads;
}

function frame(threads: V2Thread[], wrap: (real: ThreadActions) => ThreadActions = (a) => a) {
  const snoozeTargets: Array<SnoozeTarget | null> = [];
  return renderHook(() => {
    const actions = wrap(useThreadActions(ACCOUNT));
    const selection = useThreadSelection({
      accountId: ACCOUNT,
      viewId: "inbox",
      threads,
      search: { threadIds: null, extraThreads: [], order: new Map() },
      ownAddresses: ["me@example.org"],
      actions,
    });
    const triage = useTriage({ accountId: ACCOUNT, selection, actions, setSnoozeTarget: (t) => snoozeTargets.push(t) });
    return { selection, triage, snoozeTargets };
  });
}

const listed = (r: { current: { selection: { orderedThreads: readonly V2Thread[] } } }) =>
  r.current.selection.orderedThreads.map((t) => t.id);
const toasts = () => toastHub.snapshot().map((t) => ({ kind: t.kind, title: t.title, body: t.body, durationMs: t.durationMs }));
/** Lets the background work of an action (database, provider, undo step) run to its end. */
const settle = () =>
  act(async () => {
    await backgroundSettledForTests();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
async function actionsToday(type: string): Promise<number> {
  const rows = await (await getDb()).select<{ count: number }>(
    "SELECT count FROM daily_actions WHERE date = $1 AND action_type = $2",
    [todayKey(), type],
  );
  return rows[0]?.count ?? 0;
}

describe("archive and delete of the active thread", () => {
  it("takes the thread out at once, moves to the one below, archives, counts and offers undo", async () => {
    const { result } = frame(await seed(3));
    act(() => result.current.selection.selectThread("t2"));
    act(() => result.current.triage.archiveActive());
    // Before anything was awaited.
    expect(listed(result)).toEqual(["t1", "t3"]);
    expect(result.current.selection.state.activeThreadId).toBe("t3");
    await settle();
    expect(await labelsOf("t2")).toEqual([]);
    expect(await actionsToday("archive")).toBe(1);
    expect(toasts()).toEqual([{ kind: "info", title: "Archived", body: "Click to undo (Ctrl+Z)", durationMs: 4000 }]);
  });

  it.each([
    { name: "the last thread gives way to the one above", n: 3, active: "t3", next: "t2" },
    { name: "the only thread leaves none active", n: 1, active: "t1", next: null },
  ])("$name", async ({ n, active, next }) => {
    const { result } = frame(await seed(n));
    act(() => result.current.selection.selectThread(active));
    act(() => result.current.triage.trashActive());
    expect(result.current.selection.state.activeThreadId).toBe(next);
    await settle();
    expect(await labelsOf(active)).toEqual(["TRASH"]);
    expect(await actionsToday("trash")).toBe(1);
  });

  it("brings the thread back when the archive fails", async () => {
    provider = scriptedProvider({ archive: () => Promise.reject(new Error("refused by the server")) });
    setEmailProviderForTests(ACCOUNT, provider);
    const { result } = frame(await seed(2));
    act(() => result.current.triage.archiveActive());
    expect(listed(result)).toEqual(["t2"]);
    await settle();
    expect(listed(result)).toEqual(["t1", "t2"]);
  });
});

describe("undo", () => {
  it("puts a thread deleted from a label back under that label, not into the inbox, and says so", async () => {
    const { result } = frame(await seed(2, { labels: ["Label_7"] }));
    act(() => result.current.triage.trashActive());
    await settle();
    expect(await labelsOf("t1")).toEqual(["Label_7", "TRASH"]);
    toastHub.clear();

    await act(() => result.current.triage.undoLast());
    expect(listed(result)).toEqual(["t1", "t2"]);
    expect(await labelsOf("t1")).toEqual(["Label_7"]);
    expect(toasts()).toEqual([{ kind: "success", title: "Undone", body: "Deleted thread", durationMs: 2500 }]);
  });

  it("pressed while the archive is still under way, waits for it instead of being overtaken", async () => {
    const archive = held();
    provider = scriptedProvider({ archive: () => archive.promise });
    setEmailProviderForTests(ACCOUNT, provider);
    const { result } = frame(await seed(2));
    act(() => result.current.triage.archiveActive());
    await vi.waitFor(() => expect(undoStack.size()).toBe(1));
    const undo = result.current.triage.undoLast();
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(await labelsOf("t1")).toEqual([]);
    archive.resolve(undefined);
    await act(() => undo);
    expect(await labelsOf("t1")).toEqual(["INBOX"]);
    expect(listed(result)).toEqual(["t1", "t2"]);
  });

  it("31 seconds later there is nothing to undo", async () => {
    const { result } = frame(await seed(2));
    act(() => result.current.triage.archiveActive());
    await settle();
    toastHub.clear();
    now += 31_000;
    await act(() => result.current.triage.undoLast());
    expect(toasts()).toEqual([
      { kind: "info", title: "Nothing to undo", body: "The last action is too old or already undone.", durationMs: 2000 },
    ]);
    expect(listed(result)).toEqual(["t2"]);
  });

  it("of an archive whose messages cannot be found reports it and leaves the list as it is", async () => {
    const { result } = frame(await seed(2, { withoutMessages: ["t1"] }));
    act(() => result.current.triage.archiveActive());
    await settle();
    toastHub.clear();
    await act(() => result.current.triage.undoLast());
    expect(toasts()).toEqual([
      { kind: "error", title: "Could not undo", body: "Email IDs not found. The thread is still in the archive.", durationMs: 5000 },
    ]);
    expect(listed(result)).toEqual(["t2"]);
  });

  it.each([
    { name: "the active thread's archive failed", context: false, underWay: false },
    { name: "the active thread's archive is failing as undo is pressed", context: false, underWay: true },
    { name: "the context menu's archive failed", context: true, underWay: false },
    { name: "the context menu's archive is failing as undo is pressed", context: true, underWay: true },
  ])("when $name, undo takes back the delete before it and says so for that", async ({ context, underWay }) => {
    const archive = held();
    provider = scriptedProvider({ archive: () => archive.promise });
    setEmailProviderForTests(ACCOUNT, provider);
    const { result } = frame(await seed(3));
    act(() => result.current.selection.selectThread("t2"));
    act(() => result.current.triage.trashActive());
    await settle();
    act(() => (context ? result.current.triage.contextArchive("t1") : result.current.triage.archiveActive()));
    await vi.waitFor(() => expect(provider.calls.map((c) => c.method)).toContain("archive"));
    toastHub.clear();

    const refuse = () => archive.reject(new Error("NO [NOPERM] Permission denied"));
    let undo: Promise<void>;
    if (underWay) {
      undo = result.current.triage.undoLast();
      refuse();
    } else {
      refuse();
      await settle();
      expect(undoStack.size()).toBe(1);
      undo = result.current.triage.undoLast();
    }
    await act(() => undo);

    expect(await labelsOf("t1")).toEqual(["INBOX"]);
    expect(await labelsOf("t2")).toEqual(["INBOX"]);
    expect(listed(result)).toEqual(["t1", "t2", "t3"]);
    expect(toasts().filter((t) => t.kind !== "error")).toEqual([{ kind: "success", title: "Undone", body: "Deleted thread", durationMs: 2500 }]);
    expect(provider.calls.filter((c) => c.method === "moveToFolder")).toHaveLength(1);
    await act(() => result.current.triage.undoLast());
    expect(toasts().map((t) => t.title)).toContain("Nothing to undo");
  });

  it("of a delete whose move back fails hides the thread again and says so instead of 'Undone'", async () => {
    provider = scriptedProvider({ moveToFolder: () => Promise.reject(new Error("refused by the server")) });
    setEmailProviderForTests(ACCOUNT, provider);
    const { result } = frame(await seed(2));
    act(() => result.current.triage.trashActive());
    await settle();
    toastHub.clear();
    await act(() => result.current.triage.undoLast());
    // Beside the mail layer's own notice of the refused move.
    expect(toasts()).toContainEqual({
      kind: "error",
      title: "Could not undo",
      body: "Move-back failed. The emails are in the trash.",
      durationMs: 5000,
    });
    expect(toasts().map((t) => t.title)).not.toContain("Undone");
    expect(listed(result)).toEqual(["t2"]);
    expect(console_.lines.some((l) => l.startsWith("[undo trash] move-back failed:"))).toBe(true);
  });
});

describe("bulk actions", () => {
  it("archive 20 with one failing: 19 leave, the failing one returns, one refresh, 20 counted", async () => {
    const threads = await seed(20);
    const flags: Array<boolean | undefined> = [];
    const { result } = frame(threads, (real) => ({
      ...real,
      archive: (id) => {
        flags.push(window.__darivBulkInProgress);
        return id === "t7" ? Promise.reject(new Error("refused")) : real.archive(id);
      },
    }));
    act(() => result.current.selection.selectAll());
    syncDone = 0;
    act(() => result.current.triage.bulkArchive());
    expect(listed(result)).toEqual([]);
    expect(result.current.selection.state.multiSelected.size).toBe(0);
    await settle();
    expect(listed(result)).toEqual(["t7"]);
    expect(syncDone).toBe(1);
    expect(flags.every((f) => f === true)).toBe(true);
    expect(window.__darivBulkInProgress).toBe(false);
    expect(await actionsToday("archive")).toBe(20);
    expect(await labelsOf("t1")).toEqual([]);
    expect(toasts()).toEqual([{ kind: "info", title: "20 threads archived", body: "Click to undo (Ctrl+Z)", durationMs: 4000 }]);
  });

  it("a bulk archive that failed for every thread leaves no undo step and takes its offer away", async () => {
    const threads = await seed(3);
    const { result } = frame(threads, (real) => ({ ...real, archive: () => Promise.reject(new Error("refused")) }));
    act(() => result.current.selection.selectAll());
    act(() => result.current.triage.bulkArchive());
    await settle();
    expect(listed(result)).toEqual(["t1", "t2", "t3"]);
    expect(undoStack.size()).toBe(0);
    expect(toasts()).toEqual([]);
  });

  it("undo goes on past a thread it cannot move back and names how many stayed", async () => {
    const threads = await seed(3);
    const { result } = frame(threads);
    act(() => result.current.selection.selectAll());
    act(() => result.current.triage.bulkTrash());
    await settle();
    // t2 lost its rows meanwhile (a sync rewriting it): it cannot be moved back.
    await (await getDb()).execute("DELETE FROM messages WHERE thread_id = 't2'");
    toastHub.clear();
    await act(() => result.current.triage.undoLast());
    expect(await labelsOf("t1")).toEqual(["INBOX"]);
    expect(await labelsOf("t3")).toEqual(["INBOX"]);
    expect(listed(result)).toEqual(["t1", "t3"]);
    expect(toasts()).toEqual([
      { kind: "error", title: "Could not undo", body: "1 thread could not be moved back.", durationMs: 5000 },
    ]);
  });

  it.each([
    { name: "with three selected the context menu archives all three", select: ["t1", "t2", "t3"], gone: ["t1", "t2", "t3"] },
    { name: "with one selected it archives the right-clicked thread", select: ["t1"], gone: ["t4"] },
  ])("$name", async ({ select, gone }) => {
    const { result } = frame(await seed(5));
    act(() => result.current.selection.selectThread("t5"));
    for (const id of select) act(() => result.current.selection.toggleMulti(id));
    // The toggle adds the active thread first; take it out again to select exactly these.
    act(() => result.current.selection.toggleMulti("t5"));
    act(() => result.current.triage.contextArchive("t4"));
    await settle();
    expect(listed(result)).toEqual(["t1", "t2", "t3", "t4", "t5"].filter((id) => !gone.includes(id)));
    for (const id of gone) expect(await labelsOf(id)).toEqual([]);
    // The single-thread menu action counts nothing and keeps the selection where it is.
    if (gone.length === 1) {
      expect(await actionsToday("archive")).toBe(0);
      expect(result.current.selection.state.activeThreadId).toBe("t5");
    }
  });
});

describe("snooze and unsubscribe", () => {
  it("the reading pane's snooze opens the picker for time 0 or the dialog label, else snoozes", async () => {
    const { result } = frame(await seed(2));
    act(() => result.current.triage.snoozeFromReadingPane(0, "Tomorrow"));
    act(() => result.current.triage.snoozeFromReadingPane(123, OPEN_SNOOZE_DIALOG));
    expect(result.current.snoozeTargets).toEqual([
      { threadId: "t1", subject: "Subject t1" },
      { threadId: "t1", subject: "Subject t1" },
    ]);
    act(() => result.current.triage.snoozeFromReadingPane(Date.now() + 3_600_000, "in 1 hour"));
    expect(listed(result)).toEqual(["t2"]);
    expect(result.current.snoozeTargets.at(-1)).toBeNull();
    expect(console_.lines).toContain("[ui-v2] Snoozed → in 1 hour");
    expect(toasts()).toEqual([{ kind: "info", title: "Snoozed until in 1 hour", body: "Click to undo (Ctrl+Z)", durationMs: 4000 }]);
    await settle();
    expect(await actionsToday("snooze")).toBe(1);
  });

  it("unsnooze from the context menu selects the neighbour, hides the thread and says it is back", async () => {
    const { result } = frame(await seed(2));
    act(() => result.current.triage.contextUnsnooze("t1"));
    expect(result.current.selection.state.activeThreadId).toBe("t2");
    expect(listed(result)).toEqual(["t2"]);
    expect(toasts()).toEqual([
      { kind: "info", title: "Snooze removed", body: "The thread is back in the inbox.", durationMs: 3000 },
    ]);
    await settle();
  });

  const header = (patch: Partial<V2Message>) =>
    ({ id: "m1", from: { name: "News", email: "news@list.test" }, date: 1, listUnsubscribe: null, listUnsubscribeRaw: null, listUnsubscribePost: null, ...patch }) as V2Message;

  it.each([
    { name: "the stored header", message: header({ listUnsubscribeRaw: "<https://list.test/u>", listUnsubscribePost: "List-Unsubscribe=One-Click" }), raw: "<https://list.test/u>", post: "List-Unsubscribe=One-Click" },
    { name: "the mailto address when no header text was stored", message: header({ listUnsubscribe: { mailto: "mailto:off@list.test" } }), raw: "<mailto:off@list.test>", post: null },
  ])("unsubscribes with $name, then archives, with no undo step", async ({ message, raw, post }) => {
    loaded.messages = [header({ id: "m0" }), message];
    const unsubscribe = vi.fn((..._args: unknown[]) => Promise.resolve());
    const { result } = frame(await seed(2), (real) => ({ ...real, unsubscribe }));
    act(() => result.current.triage.unsubscribeThread("t1"));
    expect(listed(result)).toEqual(["t2"]);
    await settle();
    expect(unsubscribe).toHaveBeenCalledWith("t1", "news@list.test", "News", raw, post);
    expect(await labelsOf("t1")).toEqual([]);
    toastHub.clear();
    await act(() => result.current.triage.undoLast());
    expect(toasts().map((t) => t.title)).toEqual(["Nothing to undo"]);
  });

  it("without a List-Unsubscribe header does nothing", async () => {
    loaded.messages = [header({})];
    const unsubscribe = vi.fn(() => Promise.resolve());
    const { result } = frame(await seed(2), (real) => ({ ...real, unsubscribe }));
    act(() => result.current.triage.unsubscribeThread("t1"));
    await settle();
    expect(listed(result)).toEqual(["t1", "t2"]);
    expect(unsubscribe).not.toHaveBeenCalled();
    expect(console_.lines).toContain("[ui-v2] No listUnsubscribe header on active messages.");
  });
});
