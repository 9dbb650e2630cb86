/**
 * Quick steps on a real database with the real email actions: the provider records what reaches
 * the server, the thread list store shows what the user sees. A failing action is a real fault
 * of the database (its category table gone), not a stand-in.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getDb } from "../core/db/database";
import { setQueueEnvironmentForTests } from "../core/queue/environment";
import { clearEmailProvidersForTests, setEmailProviderForTests } from "../services/emailProviders";
import {
  createQuickStep,
  deleteQuickStep,
  getEnabledQuickSteps,
  getQuickSteps,
  QUICK_STEP_ACTIONS,
  quickStepFromRow,
  updateQuickStep,
  type QuickStep,
  type QuickStepAction,
  type QuickStepResult,
} from "../services/rules/quickSteps";
import { useThreadStore } from "../stores/threadStore";
import { scriptedProvider, seedThread, type ScriptedProvider } from "../testing/actionTestKit";
import { captureConsole, useSqliteHost } from "../testing/harness";
import { threadRecord } from "../testing/threadRecords";
import { executeQuickStep } from "./quickSteps";

vi.mock("../sync/syncManager", () => ({ triggerSync: vi.fn(() => Promise.resolve()) }));
vi.mock("../stores/threadNavigation", () => ({ getCurrentThreadId: vi.fn(() => null), openThread: vi.fn() }));

const console_ = captureConsole();

const step = (actions: QuickStepAction[], continueOnError = false): QuickStep => ({
  id: "s1",
  name: "Step",
  actions,
  isEnabled: true,
  continueOnError,
});

const THREADS = ["t1", "t2", "t3", "t4", "t5"];
const messageIdsOf = (threadId: string) => [`${threadId}-m1`, `${threadId}-m2`];

interface StepCase {
  label: string;
  actions: QuickStepAction[];
  continueOnError?: boolean;
  threads: number;
  /** Breaks the database so that moving to a category throws. */
  breakCategories?: boolean;
  result: QuickStepResult;
  /** Provider calls in order, as "method thread". */
  calls: string[];
  /** Threads still in the list afterwards. */
  listed: string[];
  replies?: Array<{ threadId: string; accountId: string; mode: string }>;
}

const CASES: StepCase[] = [
  {
    label: "[markRead, archive] marks all read before archiving any, and all leave the list",
    actions: [{ type: "markRead" }, { type: "archive" }],
    threads: 3,
    result: { success: true, completedActions: 2, totalActions: 2 },
    calls: ["markRead t1", "markRead t2", "markRead t3", "archive t1", "archive t2", "archive t3"],
    listed: ["t4", "t5"],
  },
  {
    label: "a throwing second of three actions stops the step; the third never runs",
    actions: [{ type: "markRead" }, { type: "moveToCategory", params: { category: "Promotions" } }, { type: "archive" }],
    threads: 3,
    breakCategories: true,
    result: { success: false, completedActions: 1, totalActions: 3, failedActionIndex: 1, error: expect.stringContaining("thread_categories") as unknown as string },
    calls: ["markRead t1", "markRead t2", "markRead t3"],
    listed: THREADS,
  },
  {
    label: "the same with continueOnError runs the third",
    actions: [{ type: "markRead" }, { type: "moveToCategory", params: { category: "Promotions" } }, { type: "archive" }],
    continueOnError: true,
    threads: 3,
    breakCategories: true,
    result: { success: true, completedActions: 2, totalActions: 3 },
    calls: ["markRead t1", "markRead t2", "markRead t3", "archive t1", "archive t2", "archive t3"],
    listed: ["t4", "t5"],
  },
  {
    label: "reply over five threads opens one inline reply, for the first",
    actions: [{ type: "reply" }],
    threads: 5,
    result: { success: true, completedActions: 1, totalActions: 1 },
    calls: [],
    listed: THREADS,
    replies: [{ threadId: "t1", accountId: "a1", mode: "reply" }],
  },
  {
    label: "snooze without a duration does nothing and counts as completed; the threads stay",
    actions: [{ type: "snooze" }],
    threads: 2,
    result: { success: true, completedActions: 1, totalActions: 1 },
    calls: [],
    listed: THREADS,
  },
  {
    label: "a label action without its label does nothing and counts",
    actions: [{ type: "applyLabel" }, { type: "removeLabel", params: {} }, { type: "moveToCategory" }],
    threads: 2,
    result: { success: true, completedActions: 3, totalActions: 3 },
    calls: [],
    listed: THREADS,
  },
  { label: "no actions", actions: [], threads: 2, result: { success: true, completedActions: 0, totalActions: 0 }, calls: [], listed: THREADS },
  {
    label: "star, then snooze for an hour: the snooze takes the threads out at the end",
    actions: [{ type: "star" }, { type: "snooze", params: { snoozeDuration: 3_600_000 } }],
    threads: 2,
    result: { success: true, completedActions: 2, totalActions: 2 },
    calls: ["star t1", "star t2"],
    listed: ["t3", "t4", "t5"],
  },
];

describe("running a quick step", () => {
  const host = useSqliteHost({ migrated: true });
  let provider: ScriptedProvider;
  let replies: Array<{ threadId: string; accountId: string; mode: string }>;
  const onReply = (e: Event) => void replies.push((e as CustomEvent).detail);

  beforeEach(async () => {
    setQueueEnvironmentForTests({ isOnline: () => true });
    clearEmailProvidersForTests();
    provider = scriptedProvider();
    setEmailProviderForTests("a1", provider);
    replies = [];
    window.addEventListener("dariv-inline-reply", onReply);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await (await getDb()).execute("INSERT INTO accounts (id, email, provider) VALUES ('a1', 'me@example.test', 'imap')");
    for (const id of THREADS) {
      await seedThread({ threadId: id, labels: ["INBOX"], messages: messageIdsOf(id).map((m) => [m, null]) });
    }
    useThreadStore.getState().setThreads(THREADS.map((id) => threadRecord(id)));
  });
  afterEach(() => {
    window.removeEventListener("dariv-inline-reply", onReply);
    setQueueEnvironmentForTests(null);
  });

  it.each(CASES)("$label", async (c) => {
    if (c.breakCategories) await (await getDb()).execute("DROP TABLE thread_categories");
    const targets = THREADS.slice(0, c.threads);
    const result = await executeQuickStep(step(c.actions, c.continueOnError), targets, "a1");

    expect(result).toEqual(c.result);
    const mailCalls = provider.calls.filter((call) => call.method !== "getProfile");
    expect(mailCalls.map((call) => `${call.method} ${String(call.args[0])}`)).toEqual(c.calls);
    // The servers that act on ids alone get the thread's stored messages, never an empty list.
    for (const call of mailCalls) expect([...(call.args[1] as string[])].sort()).toEqual(messageIdsOf(String(call.args[0])));
    expect(useThreadStore.getState().threads.map((t) => t.id)).toEqual(c.listed);
    expect(replies).toEqual(c.replies ?? []);
    void host;
  });

  it("pins and labels the threads in the database and in the list", async () => {
    const result = await executeQuickStep(step([{ type: "pin" }, { type: "applyLabel", params: { labelId: "Work" } }]), ["t1", "t2"], "a1");
    expect(result).toEqual({ success: true, completedActions: 2, totalActions: 2 });
    const rows = await (await getDb()).select<{ id: string; is_pinned: number }>("SELECT id, is_pinned FROM threads ORDER BY id");
    expect(rows.filter((r) => r.is_pinned === 1).map((r) => r.id)).toEqual(["t1", "t2"]);
    const listed = useThreadStore.getState().threadMap;
    expect(listed.get("t1")).toMatchObject({ isPinned: true, labelIds: ["INBOX", "Work"] });
    expect(listed.get("t3")).toMatchObject({ isPinned: false, labelIds: ["INBOX"] });

    await executeQuickStep(step([{ type: "unpin" }, { type: "removeLabel", params: { labelId: "Work" } }]), ["t1"], "a1");
    expect(useThreadStore.getState().threadMap.get("t1")).toMatchObject({ isPinned: false, labelIds: ["INBOX"] });
  });

  it("moves to a category by hand and tells the lists once", async () => {
    let syncDone = 0;
    const count = () => void (syncDone += 1);
    window.addEventListener("dariv-sync-done", count);
    try {
      await executeQuickStep(step([{ type: "moveToCategory", params: { category: "Social" } }]), ["t1", "t2"], "a1");
    } finally {
      window.removeEventListener("dariv-sync-done", count);
    }
    const rows = await (await getDb()).select<{ thread_id: string; category: string; is_manual: number }>(
      "SELECT thread_id, category, is_manual FROM thread_categories ORDER BY thread_id",
    );
    expect(rows).toEqual([
      { thread_id: "t1", category: "Social", is_manual: 1 },
      { thread_id: "t2", category: "Social", is_manual: 1 },
    ]);
    expect(syncDone).toBe(1);
  });

  void console_;
});

describe("the quick_steps table", () => {
  const host = useSqliteHost({ migrated: true });

  it("creates with defaults, lists in order, updates only what is given, deletes", async () => {
    const first = await createQuickStep({ accountId: "a1", name: "Reply & Archive", actions: [{ type: "reply" }, { type: "archive" }], icon: "Reply" });
    const second = await createQuickStep({
      accountId: "a1",
      name: "Off",
      description: "not offered",
      shortcut: "ctrl+1",
      actions: [{ type: "snooze", params: { snoozeDuration: 86_400_000 } }],
      isEnabled: false,
      continueOnError: true,
    });
    await createQuickStep({ accountId: "other", name: "Elsewhere", actions: [] });
    // Same second of creation: the insertion order decides nothing, so make it plain.
    await (await getDb()).execute("UPDATE quick_steps SET created_at = created_at - 10 WHERE id = $1", [first]);

    const rows = await getQuickSteps("a1");
    expect(rows.map((r) => r.name)).toEqual(["Reply & Archive", "Off"]);
    expect(quickStepFromRow(rows[0]!)).toMatchObject({
      id: first,
      accountId: "a1",
      description: null,
      shortcut: null,
      icon: "Reply",
      isEnabled: true,
      continueOnError: false,
      actions: [{ type: "reply" }, { type: "archive" }],
    });
    expect(quickStepFromRow(rows[1]!)).toMatchObject({ isEnabled: false, continueOnError: true, shortcut: "ctrl+1" });
    expect((await getEnabledQuickSteps("a1")).map((r) => r.id)).toEqual([first]);

    const before = host().calls.length;
    await updateQuickStep(second, {});
    expect(host().calls.length).toBe(before);

    await updateQuickStep(second, { isEnabled: true, name: "On" });
    const after = (await getQuickSteps("a1")).find((r) => r.id === second)!;
    expect(after).toMatchObject({ name: "On", is_enabled: 1, continue_on_error: 1, description: "not offered" });

    await (await getDb()).execute("UPDATE quick_steps SET actions_json = 'not json' WHERE id = $1", [second]);
    expect(quickStepFromRow((await getQuickSteps("a1")).find((r) => r.id === second)!).actions).toEqual([]);

    await deleteQuickStep(first);
    expect((await getQuickSteps("a1")).map((r) => r.id)).toEqual([second]);
  });

  it("offers the seventeen action types in their order", () => {
    expect(QUICK_STEP_ACTIONS.map((a) => a.type)).toEqual([
      "archive", "trash", "markRead", "markUnread", "star", "unstar", "pin", "unpin", "applyLabel", "removeLabel",
      "moveToCategory", "reply", "replyAll", "forward", "snooze", "spam", "notSpam",
    ]);
    expect(QUICK_STEP_ACTIONS.filter((a) => a.removesFromView).map((a) => a.type)).toEqual(["archive", "trash", "snooze", "spam", "notSpam"]);
    expect(QUICK_STEP_ACTIONS.filter((a) => a.requiresParams).map((a) => a.type)).toEqual(["applyLabel", "removeLabel", "moveToCategory", "snooze"]);
  });
});
