import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ReauthRequiredError } from "../core/oauth/oauthTokenManager";
import { requestSync } from "../core/syncRequests";
import { captureConsole, useSqliteHost } from "../testing/harness";
import {
  FOCUS_THROTTLE_MS,
  TICK_DELAY_MS,
  forceFullSync,
  onSyncStatus,
  resetSyncManagerForTests,
  resyncAccount,
  setProviderEnginesForTests,
  setSyncEnginesForTests,
  setSyncSchedulerForTests,
  startBackgroundSync,
  stopBackgroundSync,
  syncAccount,
  syncCalendarNow,
  syncIdleForTests,
  triggerSync,
  type GmailEngine,
  type ImapEngineProgress,
  type ProviderEngines,
  type SyncProgress,
  type SyncScheduler,
  type SyncStatus,
} from "./syncManager";

const host = useSqliteHost({ migrated: true });
const consoleLines = captureConsole();

/** Timers that fire only when the test moves the clock; the host keeps answering on real ones. */
class ManualScheduler implements SyncScheduler {
  time = 1_700_000_000_000;
  private readonly timers = new Map<number, { at: number; fn: () => void }>();
  private nextId = 1;

  now(): number {
    return this.time;
  }
  setTimeout(fn: () => void, ms: number): unknown {
    const id = this.nextId++;
    this.timers.set(id, { at: this.time + ms, fn });
    return id;
  }
  clearTimeout(handle: unknown): void {
    this.timers.delete(handle as number);
  }
  get pending(): number {
    return this.timers.size;
  }
  advance(ms: number): void {
    this.time += ms;
    const due = [...this.timers.entries()].filter(([, t]) => t.at <= this.time).sort((a, b) => a[1].at - b[1].at);
    for (const [id, t] of due) {
      this.timers.delete(id);
      t.fn();
    }
  }
}

interface Report {
  id: string;
  status: SyncStatus;
  progress?: SyncProgress;
  error?: string;
}

interface AccountFixture {
  provider?: string;
  auth_method?: string;
  history_id?: string | null;
  needs_reauth?: number;
  last_sync_error?: string | null;
}

function addAccount(id: string, fields: AccountFixture = {}): void {
  const db = host().openDirect();
  try {
    db.prepare(
      `INSERT INTO accounts (id, email, provider, auth_method, history_id, needs_reauth, last_sync_error)
       VALUES (?, ?, ?, ?, ?, ?, ?)`,
    ).run(
      id,
      `${id}@example.org`,
      fields.provider ?? "imap",
      fields.auth_method ?? "password",
      fields.history_id ?? null,
      fields.needs_reauth ?? 0,
      fields.last_sync_error ?? null,
    );
  } finally {
    db.close();
  }
}

/** Gives the OAuth account an expired token whose refresh the provider refuses with `error`. */
function lapseGrant(id: string, error: string): void {
  const db = host().openDirect();
  try {
    db.prepare(
      `UPDATE accounts SET oauth_provider = 'microsoft', oauth_client_id = 'client', access_token = 'old',
         refresh_token = 'revoked', token_expires_at = 0 WHERE id = ?`,
    ).run(id);
  } finally {
    db.close();
  }
  host().failNext("oauth_refresh_token", error);
}

function sql<T>(query: string, ...params: unknown[]): T[] {
  const db = host().openDirect();
  try {
    return db.prepare(query).all(...params) as T[];
  } finally {
    db.close();
  }
}

function setSetting(key: string, value: string | null): void {
  const db = host().openDirect();
  try {
    if (value === null) db.prepare("DELETE FROM settings WHERE key = ?").run(key);
    else db.prepare("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)").run(key, value);
  } finally {
    db.close();
  }
}

function gate(): { wait: Promise<void>; open: () => void } {
  let open!: () => void;
  const wait = new Promise<void>((resolve) => (open = resolve));
  return { wait, open };
}

let scheduler: ManualScheduler;
/** What the engines were asked, in order: "initial:A:365", "delta:A:30", "calendar:A", … */
let calls: string[];
let reports: Report[];
let windowEvents: Array<{ type: string; detail: unknown }>;
/** Per account: what the fake engines do instead of succeeding at once. */
let script: Map<string, (kind: "initial" | "delta" | "graph" | "gmail", progress?: (p: ImapEngineProgress) => void) => Promise<unknown>>;
let deltaMessages: Map<string, unknown[]>;

const recordEvent = (e: Event) => windowEvents.push({ type: e.type, detail: (e as CustomEvent).detail });

beforeEach(() => {
  resetSyncManagerForTests();
  scheduler = new ManualScheduler();
  setSyncSchedulerForTests(scheduler);
  calls = [];
  reports = [];
  windowEvents = [];
  script = new Map();
  deltaMessages = new Map();
  setSyncEnginesForTests({
    imapInitialSync: async (id, days, onProgress) => {
      calls.push(`initial:${id}:${days}`);
      await script.get(id)?.("initial", onProgress);
    },
    imapDeltaSync: async (id, days) => {
      calls.push(`delta:${id}:${days}`);
      await script.get(id)?.("delta");
      return { messages: deltaMessages.get(id) ?? [] };
    },
    graphBranch: async (id) => {
      calls.push(`graph:${id}`);
      await script.get(id)?.("graph");
    },
    gmailBranch: async (id) => {
      calls.push(`gmail:${id}`);
      await script.get(id)?.("gmail");
    },
    calendarStep: async (id) => {
      calls.push(`calendar:${id}`);
    },
    categorizeNewThreads: async (id) => {
      calls.push(`categorize:${id}`);
    },
  });
  onSyncStatus((id, status, progress, error) => {
    const r: Report = { id, status };
    if (progress) r.progress = progress;
    if (error !== undefined) r.error = error;
    reports.push(r);
  });
  for (const type of ["dariv-sync-done", "dariv-account-needs-reauth"]) window.addEventListener(type, recordEvent);
});

afterEach(async () => {
  stopBackgroundSync();
  await syncIdleForTests();
  for (const type of ["dariv-sync-done", "dariv-account-needs-reauth"]) window.removeEventListener(type, recordEvent);
  resetSyncManagerForTests();
});

const engineCalls = () => calls.filter((c) => !c.startsWith("calendar:") && !c.startsWith("categorize:"));

describe("single-flight pass", () => {
  it("merges requests made during a pass into one follow-up that every merged caller waits for", async () => {
    for (const id of ["A", "B", "C"]) addAccount(id);
    const first = gate();
    script.set("A", async () => {
      if (calls.filter((c) => c.startsWith("initial:A")).length === 1) await first.wait;
    });
    const finished: string[] = [];
    let finishedWhenCRan = -1;
    script.set("C", async () => {
      finishedWhenCRan = finished.length;
    });
    const running = triggerSync(["A"]).then(() => finished.push("running"));
    await vi.waitFor(() => expect(calls).toContain("initial:A:365"));
    const merged = [
      triggerSync(["A"]).then(() => finished.push("[A]")),
      triggerSync(["B", "A"]).then(() => finished.push("[B, A]")),
      triggerSync(["C"]).then(() => finished.push("[C]")),
    ];
    first.open();
    await Promise.all([running, ...merged]);
    expect(engineCalls()).toEqual(["initial:A:365", "initial:A:365", "initial:B:365", "initial:C:365"]);
    // Nobody learns of completion before the follow-up's last account is through.
    expect(finishedWhenCRan).toBe(0);
    expect(finished).toHaveLength(4);
    expect(reports.filter((r) => r.status === "done").map((r) => r.id)).toEqual(["A", "A", "B", "C"]);
  });

  it("ends an empty request at once when idle, and an empty follow-up right after the pass", async () => {
    await triggerSync([]);
    expect(calls).toEqual([]);

    addAccount("A");
    const g = gate();
    script.set("A", () => g.wait);
    const pass = syncAccount("A");
    await vi.waitFor(() => expect(calls).toContain("initial:A:365"));
    const empty = triggerSync([]);
    g.open();
    await Promise.all([pass, empty]);
    expect(engineCalls()).toEqual(["initial:A:365"]);
  });

  it("answers the sync requests of the layers below it from the moment it loads", async () => {
    addAccount("A");
    await requestSync(["A"]);
    expect(engineCalls()).toEqual(["initial:A:365"]);
    expect(reports.filter((r) => r.status === "done").map((r) => r.id)).toEqual(["A"]);
  });
});

describe("background triggers", () => {
  it("throttles focus and visible-again triggers to one pass per 5 s, across a stop and a start", async () => {
    addAccount("A");
    await startBackgroundSync(["A"], true);
    const passes = () => engineCalls().length;
    const steps: Array<[number, () => void, number]> = [
      [0, () => window.dispatchEvent(new Event("focus")), 1],
      [3_000, () => window.dispatchEvent(new Event("focus")), 1],
      [6_000, () => window.dispatchEvent(new Event("focus")), 2],
      [8_000, () => document.dispatchEvent(new Event("visibilitychange")), 2],
      [11_500, () => document.dispatchEvent(new Event("visibilitychange")), 3],
    ];
    const start = scheduler.time;
    for (const [at, fire, expected] of steps) {
      scheduler.time = start + at;
      fire();
      await syncIdleForTests();
      expect(passes(), `at ${at} ms`).toBe(expected);
    }
    // The last accepted trigger is remembered by the page, not by the background sync.
    stopBackgroundSync();
    await startBackgroundSync(["A"], true);
    scheduler.time = start + 11_500 + FOCUS_THROTTLE_MS - 1;
    window.dispatchEvent(new Event("focus"));
    await syncIdleForTests();
    expect(passes()).toBe(3);
  });

  it("ignores a hidden document and all triggers after a stop", async () => {
    addAccount("A");
    await startBackgroundSync(["A"], true);
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    try {
      document.dispatchEvent(new Event("visibilitychange"));
    } finally {
      delete (document as { visibilityState?: string }).visibilityState;
    }
    stopBackgroundSync();
    window.dispatchEvent(new Event("focus"));
    window.dispatchEvent(new CustomEvent("dariv-scope-changed", { detail: { accountId: "A" } }));
    await syncIdleForTests();
    expect(calls).toEqual([]);
    expect(scheduler.pending).toBe(0);
  });

  it("syncs one account at once when its scope changes, without throttle, only for accounts it runs", async () => {
    for (const id of ["A", "B"]) addAccount(id, { history_id: "imap-synced-1" });
    deltaMessages.set("B", [{ id: "m1" }]);
    await startBackgroundSync(["A", "B"], true);
    for (const detail of [{ accountId: "B", scope: "all" }, { accountId: "B" }, { accountId: "X" }, null, {}]) {
      window.dispatchEvent(new CustomEvent("dariv-scope-changed", { detail }));
      await syncIdleForTests();
    }
    expect(engineCalls()).toEqual(["delta:B:365", "delta:B:365"]);
    expect(consoleLines.lines.filter((l) => l.includes("Scope changed"))).toEqual([
      "[syncManager] Scope changed for B — triggering immediate sync",
      "[syncManager] Scope changed for B — triggering immediate sync",
    ]);
  });

  it("starts the first pass at once unless skipped, then every 5 minutes after the previous one ended", async () => {
    addAccount("A");
    await startBackgroundSync(["A"]);
    await syncIdleForTests();
    expect(engineCalls()).toHaveLength(1);

    await startBackgroundSync(["A"], true);
    await syncIdleForTests();
    expect(engineCalls()).toHaveLength(1);
    scheduler.advance(TICK_DELAY_MS - 1);
    expect(engineCalls()).toHaveLength(1);
    scheduler.advance(1);
    expect(scheduler.pending).toBe(0); // no new tick while the tick's pass runs
    await syncIdleForTests();
    await vi.waitFor(() => expect(scheduler.pending).toBe(1));
    expect(engineCalls()).toHaveLength(2);
    scheduler.advance(TICK_DELAY_MS);
    await syncIdleForTests();
    expect(engineCalls()).toHaveLength(3);
  });

  it("does not re-arm a tick whose pass outlived a stop or a restart", async () => {
    addAccount("A");
    const g = gate();
    script.set("A", () => g.wait);
    await startBackgroundSync(["A"], true);
    scheduler.advance(TICK_DELAY_MS);
    await vi.waitFor(() => expect(engineCalls()).toHaveLength(1));
    stopBackgroundSync();
    g.open();
    await syncIdleForTests();
    await new Promise((r) => setTimeout(r, 10));
    expect(scheduler.pending).toBe(0);

    // A restart during a tick's pass leaves exactly the new background sync's timer.
    const h = gate();
    script.set("A", () => h.wait);
    await startBackgroundSync(["A"], true);
    scheduler.advance(TICK_DELAY_MS);
    await vi.waitFor(() => expect(engineCalls()).toHaveLength(2));
    await startBackgroundSync(["A"], true);
    h.open();
    await syncIdleForTests();
    await new Promise((r) => setTimeout(r, 10));
    expect(scheduler.pending).toBe(1);
  });
});

describe("one account's reports", () => {
  const invalidGrant = new ReauthRequiredError("A", "A@example.org", "invalid_grant");
  const cases: Array<{
    name: string;
    account: AccountFixture | null;
    fails?: unknown;
    reports: Array<Omit<Report, "id">>;
    engine: string[];
    upkeep: boolean;
    storedError?: string | null;
    line?: string;
    event?: unknown;
  }> = [
    {
      name: "missing account",
      account: null,
      reports: [{ status: "error", error: "Account not found" }],
      engine: [],
      upkeep: false,
      line: "[syncManager] Sync failed for account A: Account not found",
    },
    {
      name: "flagged for re-auth, stored error",
      account: { needs_reauth: 1, last_sync_error: "token revoked" },
      reports: [{ status: "error", error: "needs_reauth:token revoked" }],
      engine: [],
      upkeep: false,
      storedError: "token revoked",
      line: '[syncManager] Skipping A@example.org — account flagged as needing re-auth. User must re-consent via the "Logga in igen" banner.',
    },
    {
      name: "flagged for re-auth, no stored error",
      account: { needs_reauth: 1 },
      reports: [{ status: "error", error: "needs_reauth:Refresh token invalid" }],
      engine: [],
      upkeep: false,
      storedError: null,
    },
    {
      name: "re-consent needed during the pass",
      account: {},
      fails: invalidGrant,
      reports: [
        { status: "syncing" },
        { status: "error", error: "needs_reauth:Account A@example.org needs re-authentication: invalid_grant" },
      ],
      engine: ["initial:A:365"],
      upkeep: false,
      storedError: null,
      line: "[syncManager] Account A needs re-auth — stopping sync attempts until user re-consents.",
      event: { type: "dariv-account-needs-reauth", detail: { accountId: "A", email: "A@example.org" } },
    },
    {
      name: "ordinary failure",
      account: {},
      fails: new Error("Connection refused"),
      reports: [{ status: "syncing" }, { status: "error", error: "Connection refused" }],
      engine: ["initial:A:365"],
      upkeep: false,
      storedError: "Connection refused",
    },
    {
      name: "failure that is not an error object",
      account: {},
      fails: "host said no",
      reports: [{ status: "syncing" }, { status: "error", error: "host said no" }],
      engine: ["initial:A:365"],
      upkeep: false,
      storedError: "host said no",
    },
    {
      name: "failure without a value",
      account: {},
      fails: undefined,
      reports: [{ status: "syncing" }, { status: "error", error: "Unknown error" }],
      engine: ["initial:A:365"],
      upkeep: false,
      storedError: "Unknown error",
    },
    {
      name: "calendar-only account",
      account: { provider: "caldav" },
      reports: [{ status: "syncing" }, { status: "done" }],
      engine: [],
      upkeep: false,
    },
    {
      name: "Microsoft 365 account",
      account: { provider: "office365_api" },
      reports: [{ status: "syncing" }, { status: "done" }],
      engine: ["graph:A"],
      upkeep: true,
    },
    {
      name: "Gmail account",
      account: { provider: "gmail_api" },
      reports: [{ status: "syncing" }, { status: "done" }],
      engine: ["gmail:A"],
      upkeep: true,
    },
    {
      name: "account without provider goes to IMAP",
      account: { provider: "" },
      reports: [{ status: "syncing" }, { status: "done" }],
      engine: ["initial:A:365"],
      upkeep: true,
      line: "[syncManager] Syncing account A (provider=, history_id=null)",
    },
  ];

  it.each(cases)("$name", async (c) => {
    if (c.account) addAccount("A", c.account);
    addAccount("B");
    if ("fails" in c) {
      const failure = c.fails;
      script.set("A", () => Promise.reject(failure));
    }
    const errors = vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => {
      consoleLines.lines.push(args.map(String).join(" "));
    });
    await triggerSync(["A", "B"]);
    await new Promise((r) => setTimeout(r, 10));

    expect(reports.filter((r) => r.id === "A").map(({ id: _id, ...r }) => r)).toEqual(c.reports);
    // The next account of the pass is synchronised whatever became of the first.
    expect(reports.filter((r) => r.id === "B").map((r) => r.status)).toEqual(["syncing", "done"]);
    expect(engineCalls().filter((e) => !e.endsWith(":B:365"))).toEqual(c.engine);
    expect(calls.includes("calendar:A")).toBe(c.upkeep || c.account?.provider === "caldav");
    expect(host().count("db_maintenance")).toBe(c.upkeep ? 2 : 1);
    if (c.storedError !== undefined) {
      expect(sql<{ e: string | null }>("SELECT last_sync_error AS e FROM accounts WHERE id = 'A'")[0]?.e).toBe(c.storedError);
    }
    if (c.line) expect(consoleLines.lines).toContain(c.line);
    expect(windowEvents.filter((e) => e.type === "dariv-account-needs-reauth")).toEqual(c.event ? [c.event] : []);
    errors.mockRestore();
  });
});

describe("IMAP branch", () => {
  it("maps the engine's phases and passes progress on only while an initial sync runs", async () => {
    addAccount("A");
    script.set("A", async (_kind, progress) => {
      for (const phase of ["folders", "messages", "inbox_ready", "threading", "storing_threads", "done", "whatever"]) {
        progress?.({ phase, current: 1, total: 2, folder: "INBOX" } as ImapEngineProgress);
      }
    });
    await syncAccount("A");
    expect(reports.map((r) => [r.status, r.progress?.phase])).toEqual([
      ["syncing", undefined],
      ["syncing", "labels"],
      ["syncing", "messages"],
      ["syncing", "inbox_ready"],
      ["syncing", "threads"],
      ["syncing", "threads"],
      ["syncing", "done"],
      ["syncing", "messages"],
      ["done", undefined],
    ]);
    expect(reports[1]?.progress).toEqual({ phase: "labels", current: 1, total: 2 });
    await vi.waitFor(() => expect(calls).toContain("categorize:A"));
  });

  it("passes on the threads an inbox report names, and adds none to a report without them", async () => {
    addAccount("A");
    script.set("A", async (_kind, progress) => {
      progress?.({ phase: "inbox_ready", current: 25, total: 50, threadIds: ["t1", "t2"] });
      progress?.({ phase: "inbox_ready", current: 50, total: 50 });
    });
    await syncAccount("A");
    expect(reports.filter((r) => r.progress?.phase === "inbox_ready").map((r) => r.progress)).toEqual([
      { phase: "inbox_ready", current: 25, total: 50, threadIds: ["t1", "t2"] },
      { phase: "inbox_ready", current: 50, total: 50 },
    ]);
    expect(reports.filter((r) => r.progress?.phase === "inbox_ready").map((r) => r.progress && "threadIds" in r.progress)).toEqual([true, false]);
    await vi.waitFor(() => expect(calls).toContain("categorize:A"));
  });

  it.each([
    ["30", 30],
    ["0", 365],
    ["", 365],
    ["x", 365],
    ["-30", 365],
    [null, 365],
  ])("sync_period_days %j gives a window of %i days", async (stored, days) => {
    setSetting("sync_period_days", stored);
    addAccount("A");
    addAccount("D", { history_id: "imap-synced-1" });
    deltaMessages.set("D", [{}]);
    await triggerSync(["A", "D"]);
    expect(engineCalls()).toEqual([`initial:A:${days}`, `delta:D:${days}`]);
  });

  it("runs a delta for a marked account and tells the views only when it stored mail", async () => {
    addAccount("A", { history_id: "imap-synced-1" });
    const db = host().openDirect();
    db.prepare("INSERT INTO threads (id, account_id, subject) VALUES ('t1', 'A', 's')").run();
    db.close();
    await syncAccount("A");
    expect(windowEvents).toEqual([]);
    deltaMessages.set("A", [{ id: "m1" }]);
    await syncAccount("A");
    expect(windowEvents).toEqual([{ type: "dariv-sync-done", detail: undefined }]);
    expect(engineCalls()).toEqual(["delta:A:365", "delta:A:365"]);
    expect(reports.filter((r) => r.progress)).toEqual([]);
  });

  it("starts from scratch when a delta finds nothing and the account has no threads left", async () => {
    addAccount("A", { history_id: "imap-synced-1" });
    const db = host().openDirect();
    db.prepare(
      "INSERT INTO folder_sync_state (account_id, folder_path, uidvalidity, last_uid, last_sync_at) VALUES ('A', 'INBOX', 1, 10, 0)",
    ).run();
    db.close();
    let seenAtInitial: unknown[] = [];
    script.set("A", async (kind, progress) => {
      if (kind !== "initial") return;
      seenAtInitial = [
        sql<{ h: string | null }>("SELECT history_id AS h FROM accounts WHERE id = 'A'")[0]?.h,
        sql("SELECT * FROM folder_sync_state WHERE account_id = 'A'").length,
      ];
      progress?.({ phase: "folders", current: 0, total: 1 });
    });
    await syncAccount("A");
    expect(engineCalls()).toEqual(["delta:A:365", "initial:A:365"]);
    expect(seenAtInitial).toEqual([null, 0]);
    expect(consoleLines.lines).toContain(
      "[syncManager] IMAP delta sync returned 0 new messages and DB has 0 threads for A — forcing full re-sync",
    );
    expect(reports.map((r) => r.status)).toEqual(["syncing", "syncing", "done"]);
  });

  it("checks an OAuth account's token before the server, and skips the account once its grant is gone", async () => {
    addAccount("A", { auth_method: "oauth2" });
    const reason = "invalid_grant: AADSTS70008 the refresh token has expired";
    lapseGrant("A", reason);
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);

    await syncAccount("A");
    expect(engineCalls()).toEqual([]);
    expect(reports.map(({ id: _id, ...r }) => r)).toEqual([
      { status: "syncing" },
      { status: "error", error: `needs_reauth:Account A@example.org needs re-authentication: ${reason}` },
    ]);
    expect(windowEvents).toEqual([
      { type: "dariv-account-needs-reauth", detail: { accountId: "A", email: "A@example.org" } },
    ]);

    reports = [];
    const refreshes = host().count("oauth_refresh_token");
    await syncAccount("A");
    expect(reports.map(({ id: _id, ...r }) => r)).toEqual([{ status: "error", error: `needs_reauth:${reason}` }]);
    expect(host().count("oauth_refresh_token")).toBe(refreshes);
    errors.mockRestore();
  });

  // The history window is read beside the account, before the provider is known: its failure
  // must surface where it always did, in an IMAP pass after its token check, and nowhere else.
  it.each<{ name: string; account: AccountFixture | null; oauth?: boolean; reports: Array<Omit<Report, "id">>; engine: string[] }>([
    {
      name: "an IMAP pass fails with the read's text after its syncing report",
      account: {},
      reports: [{ status: "syncing" }, { status: "error", error: "disk I/O error" }],
      engine: [],
    },
    {
      name: "an IMAP pass whose grant is gone fails on the grant",
      account: { auth_method: "oauth2" },
      oauth: true,
      reports: [{ status: "syncing" }, { status: "error", error: "needs_reauth:Account A@example.org needs re-authentication: invalid_grant" }],
      engine: [],
    },
    { name: "a missing account fails as missing", account: null, reports: [{ status: "error", error: "Account not found" }], engine: [] },
    { name: "a Gmail pass never meets it", account: { provider: "gmail_api" }, reports: [{ status: "syncing" }, { status: "done" }], engine: ["gmail:A"] },
    { name: "a calendar-only pass never meets it", account: { provider: "caldav" }, reports: [{ status: "syncing" }, { status: "done" }], engine: [] },
  ])("an unreadable history window: $name", async (c) => {
    if (c.account) addAccount("A", c.account);
    if (c.oauth) lapseGrant("A", "invalid_grant");
    host().before("plugin:sql|select", (args) => {
      if (String(args.query).includes("FROM settings")) throw "disk I/O error";
    });
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await syncAccount("A");
    // A rejection nobody awaited would be reported by now.
    await new Promise((r) => setTimeout(r, 10));
    expect(reports.map(({ id: _id, ...r }) => r)).toEqual(c.reports);
    expect(engineCalls()).toEqual(c.engine);
    errors.mockRestore();
  });

  it("logs a failed categorisation without touching the account's status", async () => {
    addAccount("A");
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    setSyncEnginesForTests({
      imapInitialSync: async () => undefined,
      categorizeNewThreads: () => Promise.reject(new Error("model offline")),
    });
    await syncAccount("A");
    await vi.waitFor(() =>
      expect(errors).toHaveBeenCalledWith("[syncManager] IMAP categorization error:", expect.objectContaining({ message: "model offline" })),
    );
    expect(reports.map((r) => r.status)).toEqual(["syncing", "done"]);
  });
});

describe("full re-syncs", () => {
  const statementsRun = () =>
    host()
      .calls.filter((c) => c.name === "db_execute_batch")
      .map((c) => (c.args.statements as Array<{ sql: string }>).map((s) => s.sql.replace(/\s+/g, " ")).join(";"));

  it("resyncAccount deletes the local mail and the sync state in order, then syncs from scratch", async () => {
    addAccount("A", { history_id: "imap-synced-1" });
    await resyncAccount("A");
    expect(statementsRun().slice(0, 4)).toEqual([
      expect.stringMatching(/^DELETE FROM threads WHERE account_id = \$1/),
      expect.stringMatching(/^DELETE FROM messages WHERE account_id = \$1/),
      expect.stringMatching(/^UPDATE accounts SET history_id = NULL/),
      expect.stringMatching(/^DELETE FROM folder_sync_state WHERE account_id = \$1/),
    ]);
    expect(engineCalls()).toEqual(["initial:A:365"]);
  });

  it("resyncAccount fails without a pass when a deletion fails", async () => {
    addAccount("A", { history_id: "imap-synced-1" });
    host().failNext("db_execute_batch", "SQL error: database is locked");
    await expect(resyncAccount("A")).rejects.toBe("SQL error: database is locked");
    expect(reports).toEqual([]);
    expect(calls).toEqual([]);
  });

  it("forceFullSync forgets every marker before its pass, the per-folder delta cursors included", async () => {
    addAccount("A", { history_id: "imap-synced-1" });
    addAccount("B", { history_id: "imap-synced-2" });
    const db = host().openDirect();
    try {
      const cursor = db.prepare("INSERT INTO graph_folder_sync_state (account_id, folder_id, folder_label, delta_link) VALUES (?, ?, 'INBOX', ?)");
      for (const id of ["A", "B"]) cursor.run(id, `inbox-${id}`, `https://graph.example/delta?token=${id}`);
    } finally {
      db.close();
    }
    await forceFullSync(["A", "B"]);
    expect(engineCalls()).toEqual(["initial:A:365", "initial:B:365"]);
    expect(sql("SELECT account_id FROM graph_folder_sync_state")).toEqual([]);
  });
});

describe("status listeners", () => {
  it("calls every listener in registration order even when one throws, and forgets unsubscribed ones", async () => {
    addAccount("A", { provider: "caldav" });
    const order: string[] = [];
    onSyncStatus(() => {
      order.push("throws");
      throw new Error("listener bug");
    });
    const off = onSyncStatus(() => order.push("removed"));
    onSyncStatus((_id, status) => order.push(`last:${status}`));
    off();
    await syncAccount("A");
    expect(order).toEqual(["throws", "last:syncing", "throws", "last:done"]);
    expect(consoleLines.lines.filter((l) => l.startsWith("[syncManager] subscriber threw:"))).toEqual([
      "[syncManager] subscriber threw: listener bug",
      "[syncManager] subscriber threw: listener bug",
    ]);
  });

  it("syncCalendarNow never fails", async () => {
    setSyncEnginesForTests({ calendarStep: () => Promise.reject(new Error("no calendars")) });
    await expect(syncCalendarNow("A")).resolves.toBeUndefined();
  });
});

describe("Microsoft 365 and Gmail branches", () => {
  /** What the scripted engines were asked, in order. */
  let log: string[];
  /** Per engine call name: what it does instead of succeeding at once. */
  let behaviour: Map<string, () => unknown>;
  const act = async (name: string, fallback: unknown = undefined) => {
    log.push(name);
    const b = behaviour.get(name.split(":")[0] as string);
    return b ? await b() : fallback;
  };

  beforeEach(() => {
    log = [];
    behaviour = new Map();
    // The real branches, over scripted engines below them.
    setSyncEnginesForTests({
      calendarStep: async (id) => void log.push(`calendar:${id}`),
      categorizeNewThreads: async (id) => void (await act(`categorize:${id}`)),
    });
    const gmail: GmailEngine = {
      initialSync: async (id, scope, onProgress) => {
        await act(`gmailInitial:${id}:${scope}`);
        onProgress({ phase: "inbox_ready", current: 3, total: 9 });
      },
      deltaSync: async (id, historyId) => act(`gmailDelta:${id}:${historyId}`),
      backfillOlderThreads: async (id, scope) => act(`gmailBackfill:${id}:${scope}`),
    };
    const provider: Partial<ProviderEngines> = {
      graphInitialSync: async (id, days, onProgress, scope) => {
        await act(`graphInitial:${id}:${days}:${scope}`);
        onProgress({ phase: "messages", current: 5, total: 10 });
      },
      graphDeltaSync: async (id, historyId, scope) =>
        (await act(`graphDelta:${id}:${historyId}:${scope}`, { newMessageCount: 0 })) as { newMessageCount: number },
      cleanOrphanThreads: async (id) => act(`orphans:${id}`),
      backfillInboxBodies: async (id) => act(`bodies:${id}`),
      graphHealMissingFolders: async (id) =>
        (await act(`heal:${id}`, { healed: [], stillFailing: [] })) as { healed: unknown[]; stillFailing: unknown[] },
      backfillMessageHeaders: async (id) => (await act(`headers:${id}`, 0)) as number,
      gmail: async () => gmail,
    };
    setProviderEnginesForTests(provider);
  });

  const scope = (id: string, value: string) => {
    const db = host().openDirect();
    db.prepare("UPDATE accounts SET local_sync_scope = ? WHERE id = ?").run(value, id);
    db.close();
  };
  const addThread = (accountId: string) => {
    const db = host().openDirect();
    db.prepare("INSERT INTO threads (id, account_id, subject) VALUES (?, ?, 's')").run(`t-${accountId}`, accountId);
    db.close();
  };
  const addFolderState = (accountId: string) => {
    const db = host().openDirect();
    db.prepare(
      "INSERT INTO graph_folder_sync_state (account_id, folder_id, delta_link, retry_count) VALUES (?, 'inbox-id', 'https://graph/delta?x', 0)",
    ).run(accountId);
    db.close();
  };
  const historyOf = (id: string) => sql<{ h: string | null }>("SELECT history_id AS h FROM accounts WHERE id = ?", id)[0]?.h;
  const settle = () => vi.waitFor(() => expect(log.filter((l) => l.startsWith("categorize:") || l.startsWith("gmailBackfill:")).length).toBeGreaterThan(0));

  it.each([
    { name: "no history: an initial sync of the stored scope", history: null, delta: null, expectLog: ["gmailInitial:G:year"], status: "done" },
    { name: "a history id: a delta from it", history: "h7", delta: null, expectLog: ["gmailDelta:G:h7"], status: "done" },
    { name: "HISTORY_EXPIRED: the history is cleared and the mail read again", history: "h7", delta: "HISTORY_EXPIRED", expectLog: ["gmailDelta:G:h7", "gmailInitial:G:year"], status: "done" },
    { name: "a 404 of the history read", history: "h7", delta: "Gmail API error: 404 Not Found", expectLog: ["gmailDelta:G:h7", "gmailInitial:G:year"], status: "done" },
    { name: "a text naming the history id in any case", history: "h7", delta: "Invalid startHistoryId", expectLog: ["gmailDelta:G:h7", "gmailInitial:G:year"], status: "done" },
    { name: "any other failure fails the branch", history: "h7", delta: "Gmail API error: 500 boom", expectLog: ["gmailDelta:G:h7"], status: "error" },
  ])("Gmail: $name", async (c) => {
    addAccount("G", { provider: "gmail_api", history_id: c.history });
    scope("G", "year");
    let historyAtInitial: unknown = "unread";
    if (c.delta) behaviour.set("gmailDelta", () => Promise.reject(new Error(c.delta as string)));
    behaviour.set("gmailInitial", () => void (historyAtInitial = historyOf("G")));
    await syncAccount("G");
    expect(log.filter((l) => l.startsWith("gmail") && !l.startsWith("gmailBackfill"))).toEqual(c.expectLog);
    expect(reports.at(-1)?.status).toBe(c.status);
    if (c.status === "error") {
      expect(reports.at(-1)?.error).toBe(c.delta);
      expect(windowEvents).toEqual([]);
      expect(log.some((l) => l.startsWith("gmailBackfill") || l.startsWith("categorize"))).toBe(false);
      return;
    }
    expect(windowEvents.filter((e) => e.type === "dariv-sync-done")).toHaveLength(1);
    await settle();
    expect(log).toContain("gmailBackfill:G:year");
    await vi.waitFor(() => expect(log).toContain("categorize:G"));
    if (c.expectLog.length === 2) {
      expect(historyAtInitial).toBeNull();
      expect(consoleLines.lines).toContain("[syncManager] Gmail history expired for G — full re-sync");
    }
    if (c.expectLog.includes("gmailInitial:G:year")) {
      expect(reports.find((r) => r.progress)?.progress).toEqual({ phase: "inbox_ready", current: 3, total: 9 });
    }
  });

  it("Gmail: a failing back-fill or categorisation is only logged", async () => {
    addAccount("G", { provider: "gmail_api" });
    behaviour.set("gmailBackfill", () => Promise.reject(new Error("quota")));
    behaviour.set("categorize", () => Promise.reject(new Error("model gone")));
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await syncAccount("G");
    await vi.waitFor(() => expect(consoleLines.lines).toContain("[syncManager] Gmail backfill error: quota"));
    await vi.waitFor(() => expect(errors).toHaveBeenCalledWith("[syncManager] Gmail categorization error:", expect.any(Error)));
    expect(reports.map((r) => r.status)).toEqual(["syncing", "syncing", "done"]);
  });

  it("Graph: a new account is read in full, and a pass follows five minutes later through the queue", async () => {
    setSetting("sync_period_days", "30");
    addAccount("M", { provider: "office365_api" });
    scope("M", "all");
    await syncAccount("M");
    expect(log.filter((l) => l.startsWith("graph"))).toEqual(["graphInitial:M:30:all"]);
    expect(reports.find((r) => r.progress)?.progress).toEqual({ phase: "messages", current: 5, total: 10 });
    // The initial sync stored what the engine wrote: the next pass takes the delta path.
    const db = host().openDirect();
    db.prepare("UPDATE accounts SET history_id = 'link-1' WHERE id = 'M'").run();
    db.close();
    addThread("M");
    stopBackgroundSync();
    scheduler.advance(TICK_DELAY_MS - 1);
    expect(log.filter((l) => l.startsWith("graphDelta"))).toEqual([]);
    scheduler.advance(1);
    expect(consoleLines.lines).toContain("[syncManager] Transitioning M to delta (b) after initial sync");
    await syncIdleForTests();
    expect(log.filter((l) => l.startsWith("graph"))).toEqual(["graphInitial:M:30:all", "graphDelta:M:link-1:all"]);
  });

  it.each([
    { name: "folder cursors without a history id take the delta path", history: null, states: true, threads: true, newCount: 0, expectGraph: ["graphDelta:M::inbox"], event: false, rescheduled: false },
    { name: "new mail tells the views", history: "link-1", states: false, threads: true, newCount: 2, expectGraph: ["graphDelta:M:link-1:inbox"], event: true, rescheduled: false },
    { name: "nothing new with threads stored: quiet", history: "link-1", states: true, threads: true, newCount: 0, expectGraph: ["graphDelta:M:link-1:inbox"], event: false, rescheduled: false },
    { name: "nothing new and nothing stored: read again from scratch", history: "link-1", states: true, threads: false, newCount: 0, expectGraph: ["graphDelta:M:link-1:inbox", "graphInitial:M:365:inbox"], event: false, rescheduled: true },
  ])("Graph: $name", async (c) => {
    addAccount("M", { provider: "office365_api", history_id: c.history });
    if (c.states) addFolderState("M");
    if (c.threads) addThread("M");
    behaviour.set("graphDelta", () => ({ newMessageCount: c.newCount }));
    let seenAtInitial: unknown[] = [];
    behaviour.set("graphInitial", () => {
      seenAtInitial = [historyOf("M"), sql("SELECT * FROM graph_folder_sync_state WHERE account_id = 'M'").length];
    });
    await syncAccount("M");
    expect(log.filter((l) => l.startsWith("graph"))).toEqual(c.expectGraph);
    expect(windowEvents.some((e) => e.type === "dariv-sync-done")).toBe(c.event);
    expect(reports.at(-1)?.status).toBe("done");
    if (c.rescheduled) {
      expect(seenAtInitial).toEqual([null, 0]);
      expect(consoleLines.lines).toContain(
        "[syncManager] Graph delta sync returned 0 changes and DB has 0 threads for M — forcing full re-sync",
      );
    }
    stopBackgroundSync();
    scheduler.advance(TICK_DELAY_MS);
    expect(consoleLines.lines.some((l) => l.includes("Transitioning M"))).toBe(c.rescheduled);
    await syncIdleForTests();
  });

  it("Graph: orphans are cleaned at most every 30 s, a failure counts and the pass goes on", async () => {
    addAccount("M", { provider: "office365_api", history_id: "link-1" });
    addThread("M");
    behaviour.set("orphans", () => Promise.reject(new Error("locked")));
    await syncAccount("M");
    expect(consoleLines.lines).toContain("[syncManager] cleanOrphanThreads(M) failed (continuing): locked");
    expect(reports.at(-1)?.status).toBe("done");
    scheduler.advance(29_999);
    await syncAccount("M");
    expect(log.filter((l) => l.startsWith("orphans"))).toEqual(["orphans:M"]);
    scheduler.advance(1);
    await syncAccount("M");
    expect(log.filter((l) => l.startsWith("orphans"))).toEqual(["orphans:M", "orphans:M"]);
  });

  it("Graph: body and header back-fills wait out the start-up grace, the heal its minute, each once a page", async () => {
    addAccount("M", { provider: "office365_api", history_id: "link-1" });
    addThread("M");
    behaviour.set("heal", () => ({ healed: ["a", "b"], stillFailing: ["c"] }));
    behaviour.set("headers", () => 4);
    scheduler.advance(10_000);
    await syncAccount("M");
    await syncAccount("M");
    const upkeep = () => log.filter((l) => /^(bodies|heal|headers):/.test(l));
    scheduler.advance(19_999);
    await Promise.resolve();
    expect(upkeep()).toEqual([]);
    scheduler.advance(1);
    // Both passes scheduled a body back-fill (it guards its own re-entry); headers once a page.
    await vi.waitFor(() => expect(upkeep()).toEqual(["bodies:M", "headers:M", "bodies:M"]));
    await vi.waitFor(() => expect(windowEvents.filter((e) => e.type === "dariv-sync-done")).toHaveLength(1));
    scheduler.advance(40_000);
    await vi.waitFor(() => expect(upkeep()).toEqual(["bodies:M", "headers:M", "bodies:M", "heal:M"]));
    await vi.waitFor(() => expect(consoleLines.lines).toContain("[syncManager] folder-heal restored 2 folder(s) for M"));
    expect(consoleLines.lines).toContain("[syncManager] folder-heal: 1 folder(s) still failing — will retry next app start");
    // After the grace a pass schedules its body back-fill at once; heal and headers never again.
    await syncAccount("M");
    scheduler.advance(0);
    scheduler.advance(60_000);
    await vi.waitFor(() => expect(upkeep()).toEqual(["bodies:M", "headers:M", "bodies:M", "heal:M", "bodies:M"]));
  });

  it("Graph: failing back-fills and heal are logged and leave the status alone", async () => {
    addAccount("M", { provider: "office365_api", history_id: "link-1" });
    addThread("M");
    for (const name of ["bodies", "heal", "headers"]) behaviour.set(name, () => Promise.reject(new Error(`${name} broke`)));
    await syncAccount("M");
    scheduler.advance(60_000);
    await vi.waitFor(() =>
      expect(consoleLines.lines).toEqual(
        expect.arrayContaining([
          "[syncManager] bodyBackfill import failed: bodies broke",
          "[syncManager] folder-heal failed: heal broke",
          "[syncManager] headerBackfill failed: headers broke",
        ]),
      ),
    );
    expect(reports.map((r) => r.status)).toEqual(["syncing", "done"]);
  });

  it("resyncAccount of a Graph account reads it from scratch, then passes again five minutes later", async () => {
    addAccount("M", { provider: "office365_api", history_id: "link-1" });
    addFolderState("M");
    addThread("M");
    await resyncAccount("M");
    expect(log.filter((l) => l.startsWith("graph"))).toEqual(["graphInitial:M:365:inbox"]);
    stopBackgroundSync();
    scheduler.advance(TICK_DELAY_MS);
    await syncIdleForTests();
    expect(log.filter((l) => l.startsWith("graph"))).toEqual(["graphInitial:M:365:inbox", "graphInitial:M:365:inbox"]);
  });

  it("a missing account fails either branch with its text", async () => {
    // The dispatcher reads the account first; the branch's own read finds it deleted meanwhile.
    addAccount("M", { provider: "office365_api" });
    addAccount("G", { provider: "gmail_api" });
    setProviderEnginesForTests({ graphFolderStateCount: async () => 0, gmail: async () => ({}) as GmailEngine });
    const drop = (id: string) => {
      const db = host().openDirect();
      db.prepare("DELETE FROM accounts WHERE id = ?").run(id);
      db.close();
    };
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const statuses = new Map<string, string | undefined>();
    onSyncStatus((id, status, _p, error) => {
      if (status === "syncing") drop(id);
      if (status === "error") statuses.set(id, error);
    });
    await triggerSync(["M", "G"]);
    expect(Object.fromEntries(statuses)).toEqual({ M: "Account not found", G: "Account not found" });
    errors.mockRestore();
  });
});
