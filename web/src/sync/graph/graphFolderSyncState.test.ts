/** The per-folder Graph sync state on a real SQLite file of the migrated schema. */
import { describe, expect, it, vi } from "vitest";
import { insertAccount } from "../../core/accounts/accounts";
import { getDb } from "../../core/db/database";
import { migratedStandIn, useDbPeer } from "../../testing/dbPeers";
import {
  clearFolderSyncStates,
  getFolderDeltaLink,
  getFolderSyncStates,
  markFolderEmpty,
  migrateLegacyDeltaLink,
  recordFolderSyncFailure,
  setFolderSyncState,
} from "./graphFolderSyncState";

const A = "acc-graph";
const LINK = "https://graph.microsoft.com/v1.0/me/mailFolders('AAMkInbox')/messages/delta?$deltatoken=abc";

type Step = (clockMs: number) => Promise<unknown>;
const at = (ms: number) => vi.setSystemTime(ms);

async function row(folderId: string) {
  const rows = await (await getDb()).select<Record<string, unknown>>(
    "SELECT folder_label, delta_link, last_synced_at, last_error_at, last_error_message, retry_count FROM graph_folder_sync_state WHERE account_id = $1 AND folder_id = $2",
    [A, folderId],
  );
  return rows[0] ?? null;
}

async function historyId(): Promise<string | null> {
  const rows = await (await getDb()).select<{ history_id: string | null }>("SELECT history_id FROM accounts WHERE id = $1", [A]);
  return rows[0]?.history_id ?? null;
}

const setHistory = async (value: string | null) =>
  (await getDb()).execute("UPDATE accounts SET history_id = $1 WHERE id = $2", [value, A]);

describe("graph folder sync state", () => {
  useDbPeer(migratedStandIn);

  const steps = {
    success: (link: string | null, label: string | null = "INBOX"): Step => () => setFolderSyncState(A, "f1", label, link),
    failure: (error: unknown, label: string | null = "INBOX"): Step => () => recordFolderSyncFailure(A, "f1", label, error),
    empty: (label: string | null = "INBOX"): Step => () => markFolderEmpty(A, "f1", label),
  };

  it.each<[string, Step[], Record<string, unknown>]>([
    [
      "a success after two failures resets the count and clears the errors",
      [steps.failure(new Error("one")), steps.failure("two"), steps.success("L1")],
      { folder_label: "INBOX", delta_link: "L1", last_synced_at: 3000, last_error_at: null, last_error_message: null, retry_count: 0 },
    ],
    [
      "a failure after a success keeps the link",
      [steps.success("L1"), steps.failure(new Error("boom"))],
      { delta_link: "L1", last_synced_at: 1000, last_error_at: 2000, last_error_message: "boom", retry_count: 1 },
    ],
    [
      "a success with no link keeps the stored one and refreshes the time",
      [steps.success("L1"), steps.success(null)],
      { delta_link: "L1", last_synced_at: 2000 },
    ],
    [
      "a null label keeps the stored one",
      [steps.success("L1", "graph-f1"), steps.success("L2", null), steps.failure("x", null), steps.empty(null)],
      { folder_label: "graph-f1", delta_link: "", retry_count: 1 },
    ],
    [
      "failures on a new folder count up from 1 with no link",
      [steps.failure("first")],
      { delta_link: null, last_synced_at: null, last_error_at: 1000, last_error_message: "first", retry_count: 1 },
    ],
    ["the next failure makes it 2", [steps.failure("first"), steps.failure({ toString: () => "second" })], { last_error_message: "second", retry_count: 2 }],
    ["a long message is cut to 500 characters and an ellipsis", [steps.failure(new Error("e".repeat(600)))], { last_error_message: `${"e".repeat(500)}…` }],
    ["marking empty replaces a link with the empty text", [steps.success("L1"), steps.empty()], { delta_link: "", last_synced_at: 2000, retry_count: 0 }],
    [
      "marking empty clears the errors but keeps the count",
      [steps.failure("a"), steps.failure("b"), steps.empty()],
      { delta_link: "", last_error_at: null, last_error_message: null, retry_count: 2 },
    ],
    ["marking a new folder empty", [steps.empty("SPAM")], { folder_label: "SPAM", delta_link: "", last_synced_at: 1000, retry_count: 0 }],
  ])("%s", async (_name, run, expected) => {
    await insertAccount({ id: A, email: "a@contoso.example", provider: "office365_api" });
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      let clock = 0;
      for (const step of run) {
        clock += 1000;
        at(clock);
        await step(clock);
      }
    } finally {
      vi.useRealTimers();
    }
    expect(await row("f1")).toMatchObject(expected);
  });

  it("answers the link, the empty text of an empty folder, or null", async () => {
    await insertAccount({ id: A, email: "a@contoso.example", provider: "office365_api" });
    expect(await getFolderDeltaLink(A, "f1")).toBeNull();
    await recordFolderSyncFailure(A, "f1", "INBOX", "x");
    expect(await getFolderDeltaLink(A, "f1")).toBeNull();
    await setFolderSyncState(A, "f1", "INBOX", "L1");
    expect(await getFolderDeltaLink(A, "f1")).toBe("L1");
    await markFolderEmpty(A, "f1", "INBOX");
    expect(await getFolderDeltaLink(A, "f1")).toBe("");
  });

  it("lists the account's rows by label with a count of 0 for a null column, and clears them", async () => {
    await insertAccount({ id: A, email: "a@contoso.example", provider: "office365_api" });
    await insertAccount({ id: "other", email: "o@contoso.example", provider: "office365_api" });
    await setFolderSyncState(A, "f-sent", "SENT", "L2");
    await setFolderSyncState(A, "f-inbox", "INBOX", "L1");
    await recordFolderSyncFailure(A, "f-user", "graph-f-user", "down");
    await setFolderSyncState("other", "f-x", "INBOX", "L9");
    // Rows written by older versions may hold a null count; a null label sorts first.
    await (await getDb()).execute(
      "INSERT INTO graph_folder_sync_state (account_id, folder_id, folder_label, delta_link, retry_count) VALUES ($1, 'f-legacy', NULL, 'L0', 0)",
      [A],
    );
    const states = await getFolderSyncStates(A);
    expect(states.map((s) => [s.folderId, s.folderLabel, s.deltaLink, s.retryCount])).toEqual([
      ["f-legacy", null, "L0", 0],
      ["f-inbox", "INBOX", "L1", 0],
      ["f-sent", "SENT", "L2", 0],
      ["f-user", "graph-f-user", null, 1],
    ]);
    expect(states[3]).toMatchObject({ lastErrorMessage: "down", lastSyncedAt: null });
    await clearFolderSyncStates(A);
    expect(await getFolderSyncStates(A)).toEqual([]);
    expect(await getFolderSyncStates("other")).toHaveLength(1);
  });

  it.each<[string, string | null, string | null, { migrated: boolean; folderId: string | null }, string | null, Record<string, unknown> | null]>([
    ["no history id", null, null, { migrated: false, folderId: null }, null, null],
    ["a history id that is no link", "12345", null, { migrated: false, folderId: null }, "12345", null],
    ["a link naming no folder", "https://graph.microsoft.com/v1.0/me/messages/delta?x=1", null, { migrated: false, folderId: null }, "https://graph.microsoft.com/v1.0/me/messages/delta?x=1", null],
    ["a link with no row for its folder", LINK, null, { migrated: true, folderId: "AAMkInbox" }, null, { folder_label: null, delta_link: LINK, retry_count: 0 }],
    ["a link whose folder already has one", LINK, "L-kept", { migrated: false, folderId: "AAMkInbox" }, null, { folder_label: "INBOX", delta_link: "L-kept" }],
    ["a link whose folder has only failed", LINK, "", { migrated: true, folderId: "AAMkInbox" }, null, { folder_label: "INBOX", delta_link: LINK }],
  ])("moves the account-level link: %s", async (_name, history, existing, result, historyAfter, rowAfter) => {
    await insertAccount({ id: A, email: "a@contoso.example", provider: "office365_api" });
    await setHistory(history);
    if (existing !== null) {
      if (existing === "") await recordFolderSyncFailure(A, "AAMkInbox", "INBOX", "x");
      else await setFolderSyncState(A, "AAMkInbox", "INBOX", existing);
    }
    expect(await migrateLegacyDeltaLink(A)).toEqual(result);
    expect(await historyId()).toBe(historyAfter);
    if (rowAfter) expect(await row("AAMkInbox")).toMatchObject(rowAfter);
    else expect(await row("AAMkInbox")).toBeNull();
    // Run again, there is nothing left to move.
    expect(await migrateLegacyDeltaLink(A)).toEqual({ migrated: false, folderId: null });
  });
});
