/**
 * What the Microsoft 365 sync tests share: one Graph peer for the file, an account whose token the
 * peer knows, the host's SQLite, recorded pauses instead of real waits, and the window events a
 * step fired.
 */
import { afterEach, beforeEach, vi } from "vitest";
import { insertAccount, setAccountSyncScope, type SyncScope } from "../../../core/accounts/accounts";
import { resetRecentlyRestoredForTests } from "../../../core/actions/recentlyRestored";
import { contactIndexingIdle } from "../../../core/data/messages";
import { resetRecentArchivesForTests } from "../../../core/data/recentArchives";
import { setGraphClockForTests } from "../../../services/graph/graphClient";
import { migratedHostd, useDbPeer } from "../../../testing/dbPeers";
import { tokenFor, useGraphPeer, useGraphRoots, type GraphPeer } from "../../../testing/graphPeer";
import { captureConsole } from "../../../testing/harness";
import { ACCOUNT, rows } from "../../imap/__fixtures__/syncHarness";
import { resetGraphFolderMapCacheForTests } from "../graphMessageFetch";
import { setGraphSyncClockForTests } from "../graphSync";

export { ACCOUNT, rows };

export interface GraphAccountFixture {
  peer: () => GraphPeer;
  out: { lines: string[] };
  /** Window events fired since the test began, by name. */
  events: (name: string) => number;
  setScope: (scope: SyncScope) => Promise<void>;
}

const WATCHED = ["dariv-sync-done", "dariv-categories-changed", "dariv-bodies-ready"];

/** Call inside a describe that is skipped when `dariv-hostd` is missing. */
export function useGraphAccount(): GraphAccountFixture {
  const peer = useGraphPeer();
  useDbPeer(migratedHostd, contactIndexingIdle);
  const out = captureConsole();
  const fired = new Map<string, number>();
  const count = (e: Event) => fired.set(e.type, (fired.get(e.type) ?? 0) + 1);

  beforeEach(async () => {
    peer().reset();
    peer().standardFolders();
    useGraphRoots(peer());
    const sleep = async () => undefined;
    setGraphSyncClockForTests({ sleep });
    setGraphClockForTests({ sleep });
    resetGraphFolderMapCacheForTests();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "debug").mockImplementation(() => undefined);
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    fired.clear();
    for (const name of WATCHED) window.addEventListener(name, count);
    await insertAccount({ id: ACCOUNT, email: "me@contoso.example", provider: "office365_api", accessToken: tokenFor(ACCOUNT) });
  });
  afterEach(() => {
    for (const name of WATCHED) window.removeEventListener(name, count);
    setGraphSyncClockForTests();
    setGraphClockForTests();
    resetRecentArchivesForTests();
    resetRecentlyRestoredForTests();
    vi.unstubAllEnvs();
  });

  return {
    peer,
    out,
    events: (name) => fired.get(name) ?? 0,
    setScope: (scope) => setAccountSyncScope(ACCOUNT, scope),
  };
}

export const threadRows = () =>
  rows<{ id: string; subject: string; snippet: string; last_message_at: number; message_count: number; is_read: number; is_starred: number }>(
    "SELECT id, subject, snippet, last_message_at, message_count, is_read, is_starred FROM threads WHERE account_id = $1 ORDER BY id",
    [ACCOUNT],
  );

export const messageRows = () =>
  rows<{ id: string; thread_id: string; is_read: number; is_starred: number }>(
    "SELECT id, thread_id, is_read, is_starred FROM messages WHERE account_id = $1 ORDER BY id",
    [ACCOUNT],
  );

export async function labelsOf(threadId: string): Promise<string[]> {
  const r = await rows<{ label_id: string }>("SELECT label_id FROM thread_labels WHERE account_id = $1 AND thread_id = $2 ORDER BY label_id", [ACCOUNT, threadId]);
  return r.map((x) => x.label_id);
}
