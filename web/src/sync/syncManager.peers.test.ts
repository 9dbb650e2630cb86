/**
 * The sync manager's IMAP branch with the real engines, against Dovecot through `dariv-hostd`:
 * the mailbox of the engine's own tests, on a fixed clock.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { contactIndexingIdle } from "../core/data/messages";
import { resetRecentArchivesForTests } from "../core/data/recentArchives";
import { migratedHostd, useDbPeer } from "../testing/dbPeers";
import { imapConfigOf, imapPeersUnavailable } from "../testing/dovecotPeer";
import { captureConsole } from "../testing/harness";
import { appendImapMessage } from "./imap/imapCommands";
import { inlineCategorizationIdle } from "./imap/imapDeltaSync";
import { setSyncClockForTests } from "./imap/imapSync";
import { ACCOUNT, accountFor, marker, useSyncMailboxPeer, recordedClock, rows, storedMessages, wrapHost } from "./imap/__fixtures__/syncHarness";
import { SYNC_NOW, rawMessage } from "./imap/__fixtures__/syncMailbox";
import { onSyncStatus, resetSyncManagerForTests, syncAccount, syncIdleForTests, type SyncProgress, type SyncStatus } from "./syncManager";

const unavailable = imapPeersUnavailable();
const HOUR = 3_600_000;

const syncPeer = useSyncMailboxPeer(unavailable);

describe.skipIf(unavailable)("the IMAP branch against Dovecot", () => {
  const db = useDbPeer(migratedHostd, async () => {
    await syncIdleForTests();
    await inlineCategorizationIdle();
    await contactIndexingIdle();
  });
  const out = captureConsole();
  let reports: Array<{ status: SyncStatus; progress?: SyncProgress; error?: string }>;
  let syncDone: number;
  const countSyncDone = () => (syncDone += 1);

  beforeEach(() => {
    resetSyncManagerForTests();
    reports = [];
    syncDone = 0;
    onSyncStatus((_id, status, progress, error) => reports.push({ status, progress, error }));
    window.addEventListener("dariv-sync-done", countSyncDone);
  });
  afterEach(() => {
    window.removeEventListener("dariv-sync-done", countSyncDone);
    resetSyncManagerForTests();
    setSyncClockForTests();
    resetRecentArchivesForTests();
  });

  const phasesInOrder = () =>
    reports.flatMap((r) => (r.progress ? [r.progress.phase] : [])).filter((p, i, all) => all.indexOf(p) === i);

  // The inbox's chunks report it ready and the other folders' report messages, so the two come in
  // the server's folder order; labels open the run and the threading closes it.
  function expectInitialPhases(): void {
    const phases = phasesInOrder();
    expect([...phases].sort()).toEqual(["done", "inbox_ready", "labels", "messages", "threads"]);
    expect(phases[0]).toBe("labels");
    expect(phases.slice(-2)).toEqual(["threads", "done"]);
  }

  it("syncs a new account from scratch, then by delta, and tells the views only of stored mail", async () => {
    await accountFor(syncPeer());
    recordedClock();
    // Upkeep is left running behind the pass: hold it until the pass has been seen to end.
    let releaseUpkeep!: () => void;
    const upkeepHeld = new Promise<void>((r) => (releaseUpkeep = r));
    let upkeep = 0;
    const bridge = wrapHost(db().bridge, (name) => {
      if (name !== "db_maintenance") return undefined;
      upkeep += 1;
      return upkeepHeld;
    });

    await syncAccount(ACCOUNT);
    expect(reports[0]).toEqual({ status: "syncing" });
    expect(reports.at(-1)).toEqual({ status: "done" });
    expectInitialPhases();
    expect(upkeep).toBe(1);
    expect(await marker()).toMatch(/^imap-synced-/);
    const first = (await storedMessages()).length;
    expect(first).toBeGreaterThan(0);
    // The first sync's end is told once, after the threading that follows the inbox's events.
    expect(syncDone).toBe(1);
    releaseUpkeep();

    // Nothing new: a delta, no progress, no event.
    reports = [];
    syncDone = 0;
    recordedClock(SYNC_NOW + HOUR);
    await syncAccount(ACCOUNT);
    expect(reports).toEqual([{ status: "syncing" }, { status: "done" }]);
    expect(syncDone).toBe(0);
    expect(bridge.calls.filter((c) => c.name === "imap_search_folder" && (c.args as { folder: string }).folder === "INBOX")).toHaveLength(1);

    // A new message: the delta stores it and the views are told.
    const config = imapConfigOf(syncPeer());
    const raw = rawMessage({ messageId: "manager-new@example.org", subject: "Through the manager", date: SYNC_NOW - HOUR });
    await appendImapMessage(config, "INBOX", Buffer.from(raw).toString("base64url"), null);
    await syncAccount(ACCOUNT);
    expect(syncDone).toBe(1);
    expect((await storedMessages()).some((m) => m.message_id_header?.includes("manager-new@example.org"))).toBe(true);
    expect(upkeep).toBe(3);
  });

  it("writes no calendar in a pass with nothing new: the account's local calendar keeps its row", async () => {
    await accountFor(syncPeer());
    recordedClock();
    const calendarStepDone = () =>
      new Promise<void>((resolve) => window.addEventListener("dariv-calendar-sync-done", () => resolve(), { once: true }));
    let stepDone = calendarStepDone();
    await syncAccount(ACCOUNT);
    await stepDone;
    const listed = "SELECT remote_id, display_name, color, is_primary, is_visible, updated_at FROM calendars WHERE account_id = $1";
    const [calendar, ...others] = await rows<{ updated_at: number }>(listed, [ACCOUNT]);
    expect(calendar).toBeDefined();
    expect(others).toEqual([]);
    await (await import("../core/db/batchExecute")).batchExecute([
      { sql: "UPDATE calendars SET updated_at = 1000 WHERE account_id = $1", params: [ACCOUNT] },
    ]);

    const from = db().bridge.calls.length;
    stepDone = calendarStepDone();
    recordedClock(SYNC_NOW + HOUR);
    await syncAccount(ACCOUNT);
    await stepDone;
    expect(reports.at(-1)).toEqual({ status: "done" });
    const calendarWrites = db()
      .bridge.calls.slice(from)
      .filter((c) => c.name === "db_execute_batch" || c.name === "plugin:sql|execute")
      .filter((c) => /calendars/i.test(JSON.stringify(c.args)));
    expect(calendarWrites).toEqual([]);
    expect(await rows(listed, [ACCOUNT])).toEqual([{ ...calendar, updated_at: 1000 }]);
  });

  it("starts again from scratch when the delta finds nothing and the local mail is gone", async () => {
    await accountFor(syncPeer());
    recordedClock();
    await syncAccount(ACCOUNT);
    const stored = (await storedMessages()).length;
    const direct = db().bridge;
    // The local store loses the account's mail while the marker stays.
    await (await import("../core/db/batchExecute")).batchExecute([
      { sql: "DELETE FROM messages WHERE account_id = $1", params: [ACCOUNT] },
      { sql: "DELETE FROM threads WHERE account_id = $1", params: [ACCOUNT] },
    ]);
    reports = [];
    syncDone = 0;
    const from = direct.calls.length;
    recordedClock(SYNC_NOW + 2 * HOUR);
    await syncAccount(ACCOUNT);
    expect(out.lines).toContain(
      `[syncManager] IMAP delta sync returned 0 new messages and DB has 0 threads for ${ACCOUNT} — forcing full re-sync`,
    );
    expectInitialPhases();
    expect(reports.at(-1)).toEqual({ status: "done" });
    expect((await storedMessages()).length).toBe(stored);
    expect(await rows("SELECT 1 FROM threads WHERE account_id = $1", [ACCOUNT])).not.toHaveLength(0);
    // The whole window was searched again, folder by folder.
    expect(direct.calls.slice(from).filter((c) => c.name === "imap_search_folder").length).toBeGreaterThan(1);
    // The mail is back: the views are told as after any first sync.
    expect(syncDone).toBe(1);
    vi.restoreAllMocks();
  });
});
