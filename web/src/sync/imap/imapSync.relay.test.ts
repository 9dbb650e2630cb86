/**
 * The sync when connections to Dovecot break: a relay between `dariv-hostd` and the peer cuts or
 * refuses chosen connections, armed from the host calls the engine makes.
 */
import { afterEach, describe, expect, it, vi } from "vitest";
import { contactIndexingIdle } from "../../core/data/messages";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { imapPeersUnavailable } from "../../testing/dovecotPeer";
import { captureConsole } from "../../testing/harness";
import { TcpRelay } from "../../testing/tcpRelay";
import { imapDeltaSync, imapInitialSync, setSyncClockForTests } from "./imapSync";
import {
  ACCOUNT,
  folderStates,
  insertAccount,
  marker,
  recordedClock,
  storedMessages,
  wrapHost,
  useSyncMailboxPeer,
} from "./__fixtures__/syncHarness";
import { OLD_MESSAGES, SYNC_NOW } from "./__fixtures__/syncMailbox";

const unavailable = imapPeersUnavailable();
const INBOX_KEPT = 60 - OLD_MESSAGES;

const syncPeer = useSyncMailboxPeer(unavailable);

describe.skipIf(unavailable)("the sync through a relay that breaks connections", () => {
  const db = useDbPeer(migratedHostd, contactIndexingIdle);
  const out = captureConsole();
  let relay: TcpRelay | undefined;
  let errors: string[] = [];

  afterEach(async () => {
    setSyncClockForTests();
    await relay?.close();
    relay = undefined;
  });

  async function throughRelay(): Promise<{ relay: TcpRelay; pauses: number[] }> {
    const p = syncPeer();
    relay = await TcpRelay.start(p.host, p.plain);
    // A port of its own per test: the host's session pool is keyed by the settings.
    await insertAccount(p, relay.port);
    errors = [];
    vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => {
      errors.push(args.map(String).join(" "));
    });
    return { relay, pauses: recordedClock().pauses };
  }

  /** Arms `arm` when the n-th (from 1) call of `name` for `folder` is made. */
  function onCall(name: string, folder: string, n: number[], arm: () => void): void {
    let seen = 0;
    wrapHost(db().bridge, (called, args) => {
      if (called !== name || args.folder !== folder) return undefined;
      seen += 1;
      if (n.includes(seen)) arm();
      return undefined;
    });
  }

  // A chunk's fetch starts with a SELECT, or straight with its UID FETCH on a pooled session that
  // still has the folder selected: the cut lands on whichever the chunk sends first.
  const CHUNK_START = /SELECT|UID FETCH/;

  const inboxFetches = () =>
    db()
      .bridge.calls.filter((c) => c.name === "imap_fetch_messages" && (c.args as { folder: string }).folder === "INBOX")
      .map((c) => (c.args as { uids: number[] }).uids);

  it("retries a chunk whose connection was cut once after 2 s and stores it", async () => {
    const { relay, pauses } = await throughRelay();
    onCall("imap_fetch_messages", "INBOX", [1], () => relay.cutNext(CHUNK_START));
    await imapInitialSync(ACCOUNT, 365);
    expect(out.lines.some((l) => l.startsWith("[imapSync] Chunk fetch failed in INBOX, retrying in 2s:"))).toBe(true);
    expect(pauses[0]).toBe(2000);
    expect((await storedMessages()).filter((m) => m.imap_folder === "INBOX")).toHaveLength(INBOX_KEPT);
    expect((await folderStates()).get("INBOX")?.last_uid).toBe(60);
  });

  it("asks again for what a FETCH cut mid-answer left out", async () => {
    const { relay, pauses } = await throughRelay();
    onCall("imap_fetch_messages", "INBOX", [1], () => relay.cutNext(/UID FETCH/, 4000));
    await imapInitialSync(ACCOUNT, 365);
    const fetches = inboxFetches();
    expect(fetches[0]).toHaveLength(25);
    // The second call asks only for the first chunk's missing UIDs.
    expect(fetches[1]?.length).toBeGreaterThan(0);
    expect(fetches[1]?.length).toBeLessThan(25);
    expect(fetches[1]?.every((u) => fetches[0]?.includes(u))).toBe(true);
    expect(pauses).not.toContain(2000);
    expect((await storedMessages()).filter((m) => m.imap_folder === "INBOX")).toHaveLength(INBOX_KEPT);
  });

  it("keeps last_uid below a chunk lost twice, and the next delta stores it", async () => {
    const { relay } = await throughRelay();
    onCall("imap_fetch_messages", "INBOX", [1, 2], () => relay.cutNext(CHUNK_START));
    await imapInitialSync(ACCOUNT, 365);
    expect(errors.some((l) => l.startsWith("[imapSync] Chunk retry failed in INBOX:"))).toBe(true);
    // The newest 25 (UIDs 36 to 60) were passed over.
    expect((await folderStates()).get("INBOX")?.last_uid).toBe(35);
    expect((await storedMessages()).filter((m) => m.imap_folder === "INBOX" && m.imap_uid > 35)).toHaveLength(0);
    expect(await marker()).toBe(`imap-synced-${SYNC_NOW}`);

    const result = await imapDeltaSync(ACCOUNT, 365);
    expect(result.messages).toHaveLength(25);
    expect((await storedMessages()).filter((m) => m.imap_folder === "INBOX")).toHaveLength(60);
    expect((await folderStates()).get("INBOX")?.last_uid).toBe(60);
  });

  // The sorted folders with mail: INBOX, Sent, Drafts, then three more in the server's order.
  it.each([
    ["from the first folder on, nothing stored", 0, true],
    ["after the inbox was stored", 1, false],
  ] as const)("the breaker, connections refused %s", async (_name, afterSearches, fails) => {
    const { relay, pauses } = await throughRelay();
    let searches = 0;
    wrapHost(db().bridge, (name) => {
      if (name === "imap_search_folder" && searches++ === afterSearches) {
        relay.refuse = true;
        relay.cutAll();
      }
      return undefined;
    });
    const run = imapInitialSync(ACCOUNT, 365);
    if (fails) await expect(run).rejects.toThrow(/^All folders failed to sync: INBOX: /);
    else await expect(run).resolves.toEqual({ messages: [] });

    const waits = out.lines.filter((l) => l.startsWith("[imapSync] Circuit breaker: "));
    const pausing = waits.filter((l) => l.includes("waiting 15s before next folder"));
    const stopping = waits.filter((l) => l.includes("skipping remaining"));
    expect(pausing.length).toBe(2);
    expect(pausing[0]).toBe("[imapSync] Circuit breaker: 3 consecutive failures, waiting 15s before next folder");
    expect(stopping).toHaveLength(fails ? 1 : 0);
    if (fails) {
      expect(stopping[0]).toMatch(/^\[imapSync\] Circuit breaker: 5 consecutive connection failures, skipping remaining \d+ folders$/);
      expect(await marker()).toBeNull();
    }
    expect(pauses.filter((p) => p === 15_000)).toHaveLength(2);
  });
});
