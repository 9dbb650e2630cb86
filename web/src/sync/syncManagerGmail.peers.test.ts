/**
 * The sync manager's Gmail branch against the Gmail peer through `dariv-hostd`: the first pass
 * runs the initial sync, later passes the history delta, an expired history a full sync again,
 * and any other failure is reported and recorded.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getAccount, insertAccount } from "../core/accounts/accounts";
import { contactIndexingIdle } from "../core/data/messages";
import { getDb } from "../core/db/database";
import { clearGmailClientsForTests } from "../services/google/gmailClients";
import { migratedHostd, useDbPeer } from "../testing/dbPeers";
import { gmailErrorReply, useGmailPeer, useGoogleOrigins } from "../testing/gmailPeer";
import { captureConsole } from "../testing/harness";
import { hostdMissing } from "../testing/hostdBridge";
import { onSyncStatus, resetSyncManagerForTests, setSyncEnginesForTests, syncAccount, type SyncStatus } from "./syncManager";

const gmail = useGmailPeer();

describe.skipIf(hostdMissing())("the sync manager's Gmail branch against the Gmail peer", () => {
  useDbPeer(migratedHostd, contactIndexingIdle);
  const out = captureConsole();
  let statuses: Array<[SyncStatus, string | undefined]>;

  beforeEach(async () => {
    gmail().reset();
    useGoogleOrigins(gmail());
    clearGmailClientsForTests();
    resetSyncManagerForTests();
    // The calendar is another branch's business.
    setSyncEnginesForTests({ calendarStep: async () => undefined });
    statuses = [];
    onSyncStatus((_id, status, progress, error) => void statuses.push([status, error ?? progress?.phase]));
    vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => void out.lines.push(args.map(String).join(" ")));
    const tokens = gmail().auth.newTokens();
    await insertAccount({ id: "g1", email: gmail().email, provider: "gmail_api", accessToken: tokens.accessToken, refreshToken: tokens.refreshToken, tokenExpiresAt: 4_000_000_000 });
  });
  afterEach(() => {
    resetSyncManagerForTests();
    vi.unstubAllEnvs();
  });

  const threadIds = async () =>
    (await (await getDb()).select<{ id: string }>("SELECT id FROM threads WHERE account_id = 'g1' ORDER BY id")).map((r) => r.id);

  it("syncs in full first, then by the history, and in full again when the history has expired", async () => {
    const [first] = gmail().addThreads(1, 1);
    await syncAccount("g1");
    expect(await threadIds()).toEqual([first]);
    expect(statuses.map(([s, p]) => `${s}${p ? ` ${p}` : ""}`)).toEqual(["syncing", "syncing labels", "syncing threads", "syncing inbox_ready", "syncing done", "done"]);

    const [second] = gmail().addThreads(1, 1);
    gmail().requests.length = 0;
    await syncAccount("g1");
    expect(await threadIds()).toEqual([first, second].sort());
    expect(gmail().made("GET /history")).toHaveLength(1);
    expect(gmail().made("GET /threads")).toHaveLength(0);

    const [third] = gmail().addThreads(1, 1);
    gmail().expireHistory();
    gmail().requests.length = 0;
    await syncAccount("g1");
    expect(out.lines).toContain("[syncManager] Gmail history expired for g1 — full re-sync");
    expect(gmail().made("GET /threads")).toHaveLength(1);
    expect(await threadIds()).toEqual([first, second, third].sort());
    expect((await getAccount("g1"))?.history_id).toBe(gmail().currentHistoryId);
  });

  it("reports and records any other failure of the delta", async () => {
    gmail().addThreads(1, 1);
    await syncAccount("g1");
    statuses = [];
    gmail().answer("GET /history", gmailErrorReply(500, "Backend Error"));
    await syncAccount("g1");
    const [status, error] = statuses.at(-1) ?? [];
    expect(status).toBe("error");
    expect(error).toMatch(/^Gmail API error: 500 /);
    // Recorded without holding up the pass.
    await expect.poll(async () => (await getAccount("g1"))?.last_sync_error ?? "").toMatch(/^Gmail API error: 500 /);
  });
});
