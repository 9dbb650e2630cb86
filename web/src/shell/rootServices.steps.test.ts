/**
 * The order and behaviour of the main window's background services, with the real cloud client
 * against the local cloud service and the other services replaced by recorders that write one call
 * log. The start-up runs on a real migrated database.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { WebSocket as WsClient } from "ws";
import { FakeBridge } from "../host/fakeBridge";
import { setBridgeForTests } from "../host";
import { connect, resetCloudSocketForTests, type CloudSocketConstructor } from "../services/cloud/cloudSocket";
import { useAccountStore } from "../stores/accountStore";
import { useCloudPeer } from "../testing/cloudPeer";
import { useSqliteHost } from "../testing/harness";
import { resetRootServicesForTests, ROOT_SERVICES_OFF_KEY, rootServices, startWakeCheck } from "./rootServices";
import { runStartup } from "./startup";

const rec = vi.hoisted(() => {
  const log: string[] = [];
  const accounts: Array<Record<string, unknown>> = [];
  const fn =
    <T,>(name: string, answer?: (...args: never[]) => T) =>
    (...args: unknown[]) => {
      log.push(name);
      return answer ? answer(...(args as never[])) : undefined;
    };
  return { log, accounts, fn };
});

vi.mock("../core/accounts/accounts", async (original) => ({
  ...(await original<object>()),
  getAllAccounts: rec.fn("getAllAccounts", () => Promise.resolve(rec.accounts)),
}));
vi.mock("../core/oauth/oauthTokenManager", () => ({
  ensureFreshToken: rec.fn("ensureFreshToken", (account: { id: string }) =>
    account.id === "broken" ? Promise.reject(new Error("refresh refused")) : Promise.resolve(`fresh-${account.id}`),
  ),
}));
vi.mock("../core/search/rebuildSearchIndex", () => ({ rebuildSearchIndexIfStale: rec.fn("rebuildSearchIndexIfStale", () => Promise.resolve()) }));
vi.mock("../core/files/attachmentCache", () => ({ ensureAttachmentCacheIndex: rec.fn("ensureAttachmentCacheIndex", () => Promise.resolve()) }));
vi.mock("../core/photoCache", () => ({ hydratePhotoCache: rec.fn("hydratePhotoCache", () => Promise.resolve()) }));
vi.mock("../core/userActivity", () => ({ installUserActivityTracker: rec.fn("installUserActivityTracker") }));
vi.mock("../core/data/contacts", () => ({ backfillContactsFromMessages: rec.fn("backfillContactsFromMessages", () => Promise.resolve()) }));
vi.mock("../core/data/tasks", () => ({ getIncompleteTaskCount: rec.fn("getIncompleteTaskCount", () => Promise.resolve(4)) }));
vi.mock("../core/snooze/snooze", () => ({ startSnoozeChecker: rec.fn("startSnoozeChecker") }));
vi.mock("../services/cloud/snoozeMirror", () => ({ startSnoozeSync: rec.fn("startSnoozeSync") }));
vi.mock("../services/calendar/localCalendar", () => ({ initCalendarSync: rec.fn("initCalendarSync") }));
vi.mock("../services/cloud/teamTasks", () => ({ initTasksSync: rec.fn("initTasksSync") }));
vi.mock("../core/notifications/reminders", () => ({ startReminderChecker: rec.fn("startReminderChecker") }));
vi.mock("../services/jobs/scheduledSend", () => ({ startScheduledSendChecker: rec.fn("startScheduledSendChecker") }));
vi.mock("../core/data/followUps", () => ({ startFollowUpChecker: rec.fn("startFollowUpChecker") }));
vi.mock("../core/data/bundles", () => ({ startBundleChecker: rec.fn("startBundleChecker") }));
vi.mock("../actions/queueProcessor", () => ({
  startQueueProcessor: rec.fn("startQueueProcessor"),
  stopQueueProcessor: rec.fn("stopQueueProcessor"),
  flushQueueNow: rec.fn("flushQueueNow", () => Promise.resolve()),
  queueProcessorIdleForTests: () => Promise.resolve(),
}));
vi.mock("./attachmentPreCache", () => ({
  startAttachmentPreCache: rec.fn("startAttachmentPreCache"),
  stopAttachmentPreCache: rec.fn("stopAttachmentPreCache", () => Promise.resolve()),
}));
vi.mock("../sync/graph/oofWatchdog", () => ({ startOofWatchdog: rec.fn("startOofWatchdog"), stopOofWatchdog: rec.fn("stopOofWatchdog") }));
vi.mock("./mailOverTime", () => ({
  startNotifier: rec.fn("startNotifier", () => Promise.resolve()),
  stopMailOverTime: rec.fn("stopMailOverTime", () => Promise.resolve()),
}));
vi.mock("../core/desktop/composeShortcut", () => ({
  registerGlobalComposeShortcut: rec.fn("registerGlobalComposeShortcut", () => Promise.resolve()),
  unregisterGlobalComposeShortcut: rec.fn("unregisterGlobalComposeShortcut", () => Promise.resolve()),
  setClassicComposerOpener: () => undefined,
}));
vi.mock("../core/desktop/mailto", () => ({
  initDeepLinks: rec.fn("initDeepLinks", () => Promise.resolve(rec.fn("deep-link cleanup"))),
}));
vi.mock("../core/desktop/unreadBadge", () => ({ updateUnreadBadge: rec.fn("updateUnreadBadge", () => Promise.resolve()) }));
vi.mock("../services/updateChecker", () => ({
  setUpdateCallback: rec.fn("setUpdateCallback"),
  startUpdateChecker: rec.fn("startUpdateChecker"),
  stopUpdateChecker: rec.fn("stopUpdateChecker"),
  installUpdate: rec.fn("installUpdate", () => Promise.resolve()),
}));
vi.mock("../sync/syncManager", async (original) => ({
  ...(await original<object>()),
  startBackgroundSync: rec.fn("startBackgroundSync", () => Promise.resolve()),
  triggerSync: rec.fn("triggerSync", () => Promise.resolve()),
}));
vi.mock("../sync/graph/graphChangeApplier", () => ({
  applyGraphChange: vi.fn(),
}));
vi.mock("../services/ai/categorization", () => ({
  backfillUncategorizedThreads: vi.fn(),
}));

const db = useSqliteHost({ migrated: true });
const cloud = useCloudPeer();

function account(id: string, fields: Record<string, unknown> = {}) {
  return { id, email: `${id}@firma.se`, provider: "office365_api", is_active: 1, access_token: "stored", ...fields };
}

beforeEach(() => {
  rec.log.length = 0;
  rec.accounts.length = 0;
  resetRootServicesForTests();
  resetCloudSocketForTests(WsClient as unknown as CloudSocketConstructor);
  cloud().handle("register_account", () => ({ type: "register_account_ok" }));
  // The shell's own commands answer here; the database goes to the real SQLite stand-in.
  const bridge = new FakeBridge();
  for (const name of ["db_is_stranded", "db_recheck_stranded", "db_take_recovery_flag"]) bridge.handle(name, () => false);
  bridge.handle("close_splashscreen", () => {
    rec.log.push("close_splashscreen");
    return null;
  });
  for (const name of ["plugin:sql|load", "plugin:sql|select", "plugin:sql|execute", "db_execute_batch"])
    bridge.handle(name, (args) => db().invoke(name, JSON.stringify(args)));
  setBridgeForTests(bridge);
  useAccountStore.setState({ accounts: [], activeAccountId: null });
});
afterEach(() => {
  resetRootServicesForTests();
  resetCloudSocketForTests();
});

const hooks = () => ({ isCancelled: () => false, onStranded: vi.fn(), onInitialised: vi.fn() });
const registrations = () => cloud().requests.filter((r) => r.type === "register_account").map((r) => [r.account_id, r.access_token]);

describe("start-up of the background services", () => {
  it("with no accounts starts every service in order A–L, closes the splash, and tears down in order", async () => {
    await expect(runStartup(hooks())).resolves.toBe("initialised");
    expect(rec.log).toEqual([
      // C and D, beside the start-up's own steps (A and B reach the cloud service, below)
      "rebuildSearchIndexIfStale",
      "ensureAttachmentCacheIndex",
      "hydratePhotoCache",
      "installUserActivityTracker",
      // the start-up's own account load, then E
      "getAllAccounts",
      "getAllAccounts",
      "backfillContactsFromMessages",
      "startSnoozeChecker",
      "startSnoozeSync",
      "initCalendarSync",
      "initTasksSync",
      "startReminderChecker",
      "startScheduledSendChecker",
      "startFollowUpChecker",
      "startBundleChecker",
      "startQueueProcessor",
      "startAttachmentPreCache",
      "startOofWatchdog",
      "startNotifier",
      "registerGlobalComposeShortcut",
      "initDeepLinks",
      "updateUnreadBadge",
      "setUpdateCallback",
      "startUpdateChecker",
      "close_splashscreen",
    ]);
    // A: connected before the migrations.
    expect(cloud().sessions).toHaveLength(1);
    rec.log.length = 0;
    rootServices.teardown();
    expect(rec.log).toEqual([
      "stopMailOverTime",
      "stopQueueProcessor",
      "stopAttachmentPreCache",
      "stopOofWatchdog",
      "stopUpdateChecker",
      "unregisterGlobalComposeShortcut",
      "deep-link cleanup",
    ]);
  });

  it("with the start-up benchmark's switch set starts none of them and still closes the splash", async () => {
    rec.accounts.push(account("a"));
    localStorage.setItem(ROOT_SERVICES_OFF_KEY, "1");
    try {
      await expect(runStartup(hooks())).resolves.toBe("initialised");
      expect(rec.log).toEqual(["getAllAccounts", "startBackgroundSync", "close_splashscreen"]);
      expect(cloud().sessions).toHaveLength(0);
      rootServices.teardown();
      expect(rec.log).toEqual(["getAllAccounts", "startBackgroundSync", "close_splashscreen"]);
    } finally {
      localStorage.removeItem(ROOT_SERVICES_OFF_KEY);
    }
  });

  it("registers each active Microsoft 365 account with a fresh token, one after another, going on past a failure", async () => {
    rec.accounts.push(
      account("m1"),
      account("imap", { provider: "imap" }),
      account("off", { is_active: 0 }),
      account("signed-out", { access_token: null }),
      account("broken"),
      account("m2"),
    );
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await rootServices.afterStrandedCheck();
    await rootServices.afterBackgroundSync();
    expect(registrations()).toEqual([
      ["m1", "fresh-m1"],
      ["m2", "fresh-m2"],
    ]);
    expect(error.mock.calls.map((c) => c[0])).toEqual(["[App] register_account failed for broken:"]);
    // No log line carries a token.
    expect(JSON.stringify(error.mock.calls)).not.toContain("fresh-");
  });

  it("goes on when the cloud service is unreachable and registers the accounts once it answers", async () => {
    rec.accounts.push(account("m1"));
    useAccountStore.setState({ accounts: [{ id: "m1", isActive: true } as never], activeAccountId: "m1" });
    cloud().refuseSessions = true;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await rootServices.afterStrandedCheck();
    expect(warn.mock.calls[0]?.[0]).toMatch(/^\[App\] Cloud backend unavailable/);
    await rootServices.afterBackgroundSync();
    expect(error.mock.calls.map((c) => c[0])).toContain("[App] register_account failed for m1:");
    expect(registrations()).toEqual([]);
    rec.log.length = 0;
    await cloud().reopen(connect);
    await vi.waitFor(() => expect(registrations()).toEqual([["m1", "fresh-m1"]]), { timeout: 10_000 });
    // F: after the registrations, a catch-up sync of the active accounts.
    await vi.waitFor(() => expect(rec.log).toContain("triggerSync"));
    expect(rec.log.indexOf("ensureFreshToken")).toBeLessThan(rec.log.indexOf("triggerSync"));
  }, 30_000);

  it("applies pushed Microsoft 365 changes one at a time, each start at least 150 ms after the previous", async () => {
    const { applyGraphChange } = await import("../sync/graph/graphChangeApplier");
    vi.mocked(applyGraphChange).mockClear();
    const starts: number[] = [];
    let running = 0;
    let overlapped = false;
    vi.mocked(applyGraphChange).mockImplementation(async (frame) => {
      starts.push(Date.now());
      running += 1;
      if (running > 1) overlapped = true;
      await new Promise((resolve) => setTimeout(resolve, 20));
      running -= 1;
      if (frame.resource.id === "bad") throw new Error("Graph API error 404: gone");
      return { applied: true, reason: "ok" };
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await rootServices.afterStrandedCheck();
    for (const id of ["a", "bad", "c"]) cloud().push({ type: "graph-change", accountId: "m1", changeType: "updated", resource: { id } });
    await vi.waitFor(() => expect(starts).toHaveLength(3), { timeout: 15_000 });
    expect(overlapped).toBe(false);
    expect(starts[1]! - starts[0]!).toBeGreaterThanOrEqual(150);
    expect(starts[2]! - starts[1]!).toBeGreaterThanOrEqual(150);
    expect(vi.mocked(applyGraphChange).mock.calls.map(([f]) => f.resource.id)).toEqual(["a", "bad", "c"]);
    expect(error).toHaveBeenCalledWith("[graph-change] apply failed:", expect.any(Error));
  });
});

describe("the wake check", () => {
  it.each([
    [45_000, false],
    [45_001, true],
  ])("a gap of %i ms between ticks forces a reconnect and a sync: %s", async (gap, wakes) => {
    useAccountStore.setState({ accounts: [{ id: "a1", isActive: true } as never, { id: "off", isActive: false } as never], activeAccountId: "a1" });
    await rootServices.afterStrandedCheck();
    expect(cloud().sessions).toHaveLength(1);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
    try {
      vi.setSystemTime(1_800_000_000_000);
      startWakeCheck();
      vi.advanceTimersByTime(15_000);
      // The machine sleeps: the clock jumps, and the next tick comes `gap` after the previous one.
      vi.setSystemTime(Date.now() + gap - 15_000);
      vi.advanceTimersByTime(15_000);
    } finally {
      vi.useRealTimers();
    }
    if (wakes) {
      expect(warn).toHaveBeenCalledWith("[App] Wake-from-sleep detected (drift=45s) — forcing WS reconnect + catch-up sync");
      expect(rec.log.filter((l) => l === "triggerSync")).toHaveLength(1);
      await vi.waitFor(() => expect(cloud().sessions).toHaveLength(2), { timeout: 10_000 });
    } else {
      expect(warn).not.toHaveBeenCalled();
      expect(rec.log).not.toContain("triggerSync");
      expect(cloud().sessions[0]?.open).toBe(true);
    }
  });
});

describe("sync reports", () => {
  const clearedAgo = (seconds: number | null) => {
    if (seconds === null) localStorage.removeItem("dariv:lastClearAt");
    else localStorage.setItem("dariv:lastClearAt", String(Date.now() - seconds * 1000));
  };

  it.each([
    ["599 s after a clear: skipped", 599, false],
    ["601 s after a clear: runs", 601, true],
    ["without a clear: runs", null, true],
  ])("the first done back-fills categories, %s, and the second never", async (_case, ago, runs) => {
    rec.accounts.push(account("a1", { provider: "imap" }), account("a2", { provider: "gmail_api" }), account("off", { is_active: 0 }));
    const { backfillUncategorizedThreads } = await import("../services/ai/categorization");
    vi.mocked(backfillUncategorizedThreads).mockClear();
    vi.mocked(backfillUncategorizedThreads).mockImplementation(async (id) => {
      if (id === "a2") throw new Error("model unavailable");
      return 3;
    });
    clearedAgo(ago);
    const log = vi.spyOn(console, "log").mockImplementation(() => undefined);
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    rootServices.onSyncStatus("done", undefined);
    rootServices.onSyncStatus("done", undefined);
    await vi.waitFor(() => expect(log.mock.calls.length + error.mock.calls.length).toBeGreaterThan(0));
    await new Promise((resolve) => setTimeout(resolve, 20));
    if (runs) {
      expect(vi.mocked(backfillUncategorizedThreads).mock.calls.map(([id]) => id)).toEqual(["a1", "a2"]);
      expect(log).toHaveBeenCalledWith("[backfill] a1@firma.se: 3 trådar kategoriserade");
      expect(error).toHaveBeenCalledWith("Backfill error (a2@firma.se):", expect.any(Error));
    } else {
      expect(backfillUncategorizedThreads).not.toHaveBeenCalled();
      expect(log).toHaveBeenCalledWith("[backfill] skippad — användaren rensade klassificering 599s sedan");
    }
    localStorage.clear();
  });

  it.each([
    ["syncing", "inbox_ready", 1],
    ["syncing", "messages", 0],
    ["done", undefined, 1],
    ["error", undefined, 0],
  ])("%s with phase %s updates the badge %i time(s)", (status, phase, times) => {
    localStorage.setItem("dariv:lastClearAt", String(Date.now()));
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    rootServices.onSyncStatus(status, phase);
    expect(rec.log.filter((l) => l === "updateUnreadBadge")).toHaveLength(times);
    localStorage.clear();
  });

  it("counts a first sync's run of ready reports for the badge at once, then at most once a second, and once more at its end", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    try {
      localStorage.setItem("dariv:lastClearAt", String(Date.now()));
      vi.spyOn(console, "log").mockImplementation(() => undefined);
      const counts = () => rec.log.filter((l) => l === "updateUnreadBadge").length;
      // Two ready reports a chunk, a chunk every 30 ms, for just under 3 s: counted at 0, 1 and
      // 2 s, the reports since folded into a count that the end takes over.
      for (let chunk = 0; chunk < 99; chunk += 1) {
        rootServices.onSyncStatus("syncing", "inbox_ready");
        rootServices.onSyncStatus("syncing", "messages");
        rootServices.onSyncStatus("syncing", "inbox_ready");
        if (chunk === 0) expect(counts()).toBe(1);
        vi.advanceTimersByTime(30);
      }
      expect(counts()).toBe(3);
      rootServices.onSyncStatus("done", undefined);
      expect(counts()).toBe(4);
      // Nothing is left to count after the end, and the next sync's first report counts at once.
      vi.advanceTimersByTime(5000);
      expect(counts()).toBe(4);
      rootServices.onSyncStatus("syncing", "inbox_ready");
      expect(counts()).toBe(5);
    } finally {
      localStorage.clear();
      vi.useRealTimers();
    }
  });
});
