/**
 * The backfill of an IMAP thread against Dovecot through `dariv-hostd`: the sync stored headers
 * only, and opening the thread fetches the bodies through the host's IMAP commands into the host's
 * own SQLite.
 */
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { contactIndexingIdle } from "../../core/data/messages";
import { batchExecute } from "../../core/db/batchExecute";
import { debugLog } from "../../core/debugLog";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { imapPeersUnavailable, peerAccountStatement, plainLayoutMessage, startDovecotPeer, useDovecotPeer } from "../../testing/dovecotPeer";
import { captureConsole } from "../../testing/harness";
import { resetThreadBackfillForTests } from "./threadBackfill";
import type { ThreadMessage } from "./threadMessages";
import { open } from "../../testing/threadSeed";

vi.mock("../../core/photoCache", () => ({ markPhotoFetchBusy: vi.fn() }));

const unavailable = imapPeersUnavailable();
const ACCOUNT = "acc";
const THREAD = "t-offer";
const T0 = Date.UTC(2024, 10, 4, 8, 0, 0);
const HOUR = 3_600_000;
const dateOf = (uid: number) => T0 + uid * HOUR;
const idOf = (uid: number) => `imap-${ACCOUNT}-INBOX-${uid}`;
const textOf = (uid: number) => `Brödtext nummer ${uid}.`;
// UID 3 is stored but no longer on the server: its fetch fails every time it is tried.
const ON_SERVER = [1, 2];
const STORED = [1, 2, 3];

const message = (uid: number) => plainLayoutMessage(uid, { subject: "Offert", date: dateOf(uid), text: textOf(uid) });

const peer = useDovecotPeer(unavailable, () =>
  startDovecotPeer(["--messages", "0"], { folders: [{ name: "INBOX", messages: ON_SERVER.map(message) }] }),
);

describe.skipIf(unavailable)("thread backfill against Dovecot", () => {
  const db = useDbPeer(migratedHostd, contactIndexingIdle);
  captureConsole();

  beforeEach(() => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    resetThreadBackfillForTests();
    debugLog.clear();
  });
  afterEach(() => cleanup());

  /** The account and the thread as the sync stores them: headers, no bodies. */
  async function storedThread(): Promise<void> {
    const p = peer();
    await batchExecute([
      peerAccountStatement(ACCOUNT, "bo@example.se", p, p.plain),
      {
        sql: "INSERT INTO threads (id, account_id, subject, last_message_at, message_count, is_read) VALUES ($1, $2, 'Offert', $3, 3, 1)",
        params: [THREAD, ACCOUNT, dateOf(3)],
      },
      ...STORED.map((uid) => ({
        sql: `INSERT INTO messages (id, account_id, thread_id, from_address, from_name, subject, snippet, date, is_read,
                message_id_header, imap_uid, imap_folder)
              VALUES ($1, $2, $3, 'asa@example.se', 'Åsa Öberg', 'Offert', $4, $5, 1, $6, $7, 'INBOX')`,
        params: [idOf(uid), ACCOUNT, THREAD, `Början ${uid}`, dateOf(uid), `<m${uid}@example.se>`, uid],
      })),
    ]);
  }

  const fetchedUids = () =>
    db()
      .bridge.calls.filter((c) => c.name === "imap_fetch_message_body")
      .map((c) => (c.args as { uid: number }).uid)
      .sort();
  const flagged = (list: readonly ThreadMessage[]) => list.filter((m) => m.from.isFirstContact).map((m) => m.id);
  const hasBody = (m: ThreadMessage) => !m.bodyHtml.includes("--v2-text-muted");

  it("fetches the header-only messages' bodies and shows them in one refresh that keeps the first-contact flag", async () => {
    await storedThread();
    const { result, lists, unmount } = open(THREAD);
    await vi.waitFor(() => expect(result.current.messages.filter(hasBody)).toHaveLength(2), { timeout: 20_000 });
    // Let anything else the backfill would publish arrive.
    await new Promise((resolve) => setTimeout(resolve, 700));

    expect(fetchedUids()).toEqual([1, 2, 3]);
    expect(result.current.messages.map((m) => m.bodyHtml.includes(textOf(Number(m.id.slice(-1)))))).toEqual([true, true, false]);
    // Painted, flagged, then the bodies: the backfill published once.
    expect(lists.slice(1).map((l) => [flagged(l), l.filter(hasBody).length])).toEqual([
      [[], 0],
      [[idOf(1)], 0],
      [[idOf(1)], 2],
    ]);
    const logged = debugLog.snapshot();
    expect(logged.filter((e) => e.label === "IMAP body backfill complete").map((e) => e.data)).toEqual([
      { threadId: THREAD, fetched: 2 },
    ]);
    expect(logged.filter((e) => e.label === "IMAP body fetch failed").map((e) => (e.data as { msgId: string }).msgId)).toEqual([
      idOf(3).slice(-24),
    ]);

    // Opened again in the same window: the message still without a body is not asked for again.
    unmount();
    const again = open(THREAD);
    await vi.waitFor(() => expect(again.result.current.messages).toHaveLength(3), { timeout: 10_000 });
    await new Promise((resolve) => setTimeout(resolve, 1000));
    expect(fetchedUids()).toEqual([1, 2, 3]);
    expect(flagged(again.result.current.messages)).toEqual([idOf(1)]);
  });
});
