/**
 * The body prefetch of search results against Dovecot through `dariv-hostd`: the headers of an
 * IMAP inbox are stored without bodies, as the sync leaves old mail, and the prefetch fetches the
 * bodies through the host's IMAP commands into the host's own SQLite.
 */
import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { contactIndexingIdle } from "../../core/data/messages";
import { batchExecute } from "../../core/db/batchExecute";
import { getDb } from "../../core/db/database";
import { wrapHost } from "../../sync/imap/__fixtures__/syncHarness";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { imapPeersUnavailable, peerAccountStatement, plainLayoutMessage, startDovecotPeer, useDovecotPeer } from "../../testing/dovecotPeer";
import { captureConsole } from "../../testing/harness";
import { BODIES_READY_EVENT, bodyPrefetchIdleForTests, prefetchThreadBodies, resetBodyPrefetch } from "./bodyPrefetch";
import { useV2Search } from "./useV2Search";

const unavailable = imapPeersUnavailable();
const ACCOUNT = "acc-imap";
const OTHER = "acc-other";
const T0 = Date.UTC(2024, 10, 4, 8, 0, 0);
const HOUR = 3_600_000;

// The inbox, UIDs 1 upwards in this order; each message dated an hour after the one before.
const THREADS: Array<{ id: string; subject: string; uids: number[] }> = [
  { id: "t-report", subject: "Kvartalsrapport", uids: [1, 2, 3] },
  { id: "t-a", subject: "Offert A", uids: [4, 5] },
  { id: "t-b", subject: "Offert B", uids: [6, 7] },
  { id: "t-c", subject: "Offert C", uids: [8, 9] },
  { id: "t-plan", subject: "Kvartalsplan", uids: [10, 11, 14] },
  { id: "t-lunch", subject: "Lunchmöte", uids: [12, 13] },
];
const dateOf = (uid: number) => T0 + uid * HOUR;
const textOf = (uid: number) => `Brödtext nummer ${uid}.`;
const threadOf = (uid: number) => THREADS.find((t) => t.uids.includes(uid)) as (typeof THREADS)[number];
const idOf = (uid: number) => `imap-${ACCOUNT}-INBOX-${uid}`;

const message = (uid: number) => plainLayoutMessage(uid, { subject: threadOf(uid).subject, date: dateOf(uid), text: textOf(uid) });

const peer = useDovecotPeer(unavailable, () => {
  const uids = THREADS.flatMap((t) => t.uids).sort((a, b) => a - b);
  return startDovecotPeer(["--messages", "0"], { folders: [{ name: "INBOX", messages: uids.map(message) }] });
});

describe.skipIf(unavailable)("body prefetch against Dovecot", () => {
  const db = useDbPeer(migratedHostd, async () => {
    await bodyPrefetchIdleForTests();
    await contactIndexingIdle();
  });
  captureConsole();

  let readyEvents = 0;
  const countReady = () => {
    readyEvents += 1;
  };
  beforeEach(() => {
    resetBodyPrefetch();
    readyEvents = 0;
    window.addEventListener(BODIES_READY_EVENT, countReady);
  });
  afterEach(() => {
    cleanup();
    window.removeEventListener(BODIES_READY_EVENT, countReady);
  });

  /** The account and the inbox as the sync stores it: every header, no body; `withBody` already fetched. */
  async function storedInbox(withBody: number[] = []): Promise<void> {
    const p = peer();
    await batchExecute([
      peerAccountStatement(ACCOUNT, "bo@example.se", p, p.plain),
      { sql: "INSERT INTO accounts (id, email, provider) VALUES ($1, $2, 'imap')", params: [OTHER, "other@example.se"] },
      ...THREADS.flatMap((t) => {
        const last = dateOf(Math.max(...t.uids));
        return [
          {
            sql: "INSERT INTO threads (id, account_id, subject, last_message_at, message_count, is_read) VALUES ($1, $2, $3, $4, $5, 1)",
            params: [t.id, ACCOUNT, t.subject, last, t.uids.length],
          },
          { sql: "INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES ($1, $2, 'INBOX')", params: [ACCOUNT, t.id] },
          ...t.uids.map((uid) => ({
            sql: `INSERT INTO messages (id, account_id, thread_id, from_address, from_name, subject, snippet, date, is_read, body_text, imap_uid, imap_folder)
                  VALUES ($1, $2, $3, 'asa@example.se', 'Åsa Öberg', $4, '', $5, 1, $6, $7, 'INBOX')`,
            params: [idOf(uid), ACCOUNT, t.id, t.subject, dateOf(uid), withBody.includes(uid) ? "sparad" : null, uid],
          })),
        ];
      }),
    ]);
  }

  /** The UIDs the host was asked to fetch a body of, in order. */
  const fetchedUids = () =>
    db()
      .bridge.calls.filter((c) => c.name === "imap_fetch_message_body")
      .map((c) => (c.args as { uid: number }).uid);

  async function bodies(uids: number[]): Promise<Array<string | null>> {
    const rows = await (await getDb()).select<{ id: string; body_text: string | null }>(
      `SELECT id, body_text FROM messages WHERE account_id = $1`,
      [ACCOUNT],
    );
    const byId = new Map(rows.map((r) => [r.id, r.body_text?.trim() ?? null]));
    return uids.map((uid) => byId.get(idOf(uid)) ?? null);
  }

  it("fetches a found IMAP thread's missing bodies newest first, and tells the window once per fetch that stored", async () => {
    await storedInbox([1]);
    const { result } = renderHook(() => useV2Search(ACCOUNT));
    act(() => result.current.setQuery("kvartalsrapport"));
    act(() => result.current.runNow());
    // The result is applied at low priority: wait for it, not only for the search to end.
    await vi.waitFor(
      () => {
        expect(result.current.isSearching).toBe(false);
        expect(Array.from(result.current.threadIds ?? [])).toEqual(["t-report"]);
      },
      { timeout: 10_000 },
    );

    await bodyPrefetchIdleForTests();
    // The first round fetches the newest; the second the rest.
    expect(fetchedUids()).toEqual([3, 2]);
    expect(await bodies([1, 2, 3])).toEqual(["sparad", textOf(2), textOf(3)]);
    expect(readyEvents).toBe(2);
  });

  it("gives each of the best threads one body before any gets a second, and skips threads done", async () => {
    await storedInbox();
    prefetchThreadBodies(ACCOUNT, ["t-a", "t-b", "t-c"], 2);
    await bodyPrefetchIdleForTests();
    expect(fetchedUids()).toEqual([5, 7, 4, 6]);

    prefetchThreadBodies(ACCOUNT, ["t-a", "t-b", "t-c"], 2);
    await bodyPrefetchIdleForTests();
    expect(fetchedUids()).toEqual([5, 7, 4, 6, 9, 8]);
    expect(await bodies([4, 5, 6, 7, 8, 9])).toEqual([4, 5, 6, 7, 8, 9].map(textOf));
  });

  it.each([
    { what: "a new search", then: "lunch", fetchedAfter: [13, 12] },
    { what: "an account switch", then: null, fetchedAfter: [] },
  ])("stops the running work on $what", async ({ then, fetchedAfter }) => {
    await storedInbox();
    let release = () => {};
    const held = new Promise<void>((resolve) => {
      release = resolve;
    });
    // The third request is the first of the second round, with one more body of its thread to go.
    let requests = 0;
    wrapHost(db().bridge, (name) => {
      if (name !== "imap_fetch_message_body") return undefined;
      requests += 1;
      return requests === 3 ? held : undefined;
    });
    const { result, rerender } = renderHook((p: { account: string }) => useV2Search(p.account), {
      initialProps: { account: ACCOUNT },
    });
    act(() => result.current.setQuery("kvartal"));
    act(() => result.current.runNow());
    await vi.waitFor(() => expect(requests).toBe(3), { timeout: 10_000 });
    await vi.waitFor(() => expect(Array.from(result.current.threadIds ?? []).sort()).toEqual(["t-plan", "t-report"]));

    if (then) {
      act(() => result.current.setQuery(then));
      act(() => result.current.runNow());
      await vi.waitFor(() => expect(result.current.threadIds?.has("t-lunch")).toBe(true), { timeout: 10_000 });
    } else rerender({ account: OTHER });
    release();
    await bodyPrefetchIdleForTests();

    // One newest body of each found thread, then the request on its way when the work stopped.
    const [one, two, inFlight, ...after] = fetchedUids();
    expect([one, two].sort()).toEqual([14, 3]);
    expect([2, 11]).toContain(inFlight);
    expect(after).toEqual(fetchedAfter);
  });
});
