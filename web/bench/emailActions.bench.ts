/**
 * The local step of an email action: 1,000 archives through `executeEmailAction` into
 * `dariv-hostd`, each timed from the call until the provider is reached, which is when the
 * thread's label change and its write-ahead queue row are committed and the server call would
 * start. Against one `db_execute_batch` round trip of a single statement through the same bridge
 * to the same host, measured in the same run, interleaved in rounds so that a change in the
 * machine's load falls on both sides alike. Prints p50 and p95 of both and their ratio.
 */
import { expect, it, vi } from "vitest";
import { quantile } from "./figures";
import { generatedStore, openPeerDatabase } from "./peerDatabase";
import { archiveThread } from "../src/actions/emailActions";
import { getDb, resetDbForTests } from "../src/core/db/database";
import { setQueueEnvironmentForTests } from "../src/core/queue/environment";
import { invoke, setBridgeForTests } from "../src/host";
import { setEmailProviderForTests, type EmailProvider } from "../src/services/emailProviders";
import { HostdBridge, hostdPath } from "../src/testing/hostdBridge";

const ARCHIVES = 1000;
const ROUNDS = 10;
const WARM_UP = 20;

/** A mailbox of threads in the inbox, written straight into the data folder before the host opens it. */
function mailbox(threads: number): Promise<string> {
  return generatedStore(
    (db) => {
      const thread = db.prepare(
        "INSERT INTO threads (id, account_id, subject, snippet, last_message_at, message_count) VALUES (?, 'acct', ?, ?, ?, 1)",
      );
      const label = db.prepare("INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES ('acct', ?, ?)");
      for (let t = 0; t < threads; t += 1) {
        thread.run(`t${t}`, `Thread ${t}`, `Snippet ${t}`, 1_700_000_000_000 + t * 60_000);
        label.run(`t${t}`, "INBOX");
        if (t % 3 === 0) label.run(`t${t}`, "UNREAD");
      }
    },
    { open: openPeerDatabase, keepSearchIndex: true },
  );
}

it("archives locally within a few host round trips", async () => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  const binary = hostdPath();
  expect(binary, "set DARIV_HOSTD to a built dariv-hostd").not.toBeNull();

  const threads = ARCHIVES + WARM_UP;
  const host = new HostdBridge(binary as string, await mailbox(threads));
  try {
    setBridgeForTests(host);
    resetDbForTests();
    setQueueEnvironmentForTests({ isOnline: () => true });
    let reachedAt = 0;
    const reached = async () => {
      reachedAt = performance.now();
    };
    setEmailProviderForTests("acct", new Proxy({}, { get: (_t, p) => (p === "then" ? undefined : reached) }) as EmailProvider);

    const archive = async (t: number) => {
      const t0 = performance.now();
      const result = await archiveThread("acct", `t${t}`, [`m${t}`]);
      if (!result.success) throw new Error(`archive t${t}: ${result.error}`);
      return reachedAt - t0;
    };
    const roundTrip = async (t: number) => {
      const t0 = performance.now();
      await invoke("db_execute_batch", {
        statements: [{ sql: "UPDATE threads SET snippet = $1 WHERE account_id = $2 AND id = $3", params: [`Seen ${t}`, "acct", `t${t}`] }],
      });
      return performance.now() - t0;
    };

    let next = 0;
    for (let i = 0; i < WARM_UP; i += 1) {
      await archive(next++);
      await roundTrip(i);
    }
    const ours: number[] = [];
    const peer: number[] = [];
    const perRound = ARCHIVES / ROUNDS;
    for (let round = 0; round < ROUNDS; round += 1) {
      for (let i = 0; i < perRound; i += 1) ours.push(await archive(next++));
      for (let i = 0; i < perRound; i += 1) peer.push(await roundTrip(round * perRound + i));
    }

    const db = await getDb();
    expect(await db.select("SELECT COUNT(*) AS n FROM thread_labels WHERE label_id = 'INBOX'")).toEqual([{ n: 0 }]);
    expect(await db.select("SELECT COUNT(*) AS n FROM pending_operations")).toEqual([{ n: 0 }]);

    const [o50, o95, p50, p95] = [quantile(ours, 0.5), quantile(ours, 0.95), quantile(peer, 0.5), quantile(peer, 0.95)];
    process.stdout.write(
      `email_actions: local step of ${ARCHIVES} archives (label change and write-ahead row committed): p50 ${o50.toFixed(2)} ms p95 ${o95.toFixed(2)} ms, ` +
        `one-statement db_execute_batch round trip p50 ${p50.toFixed(2)} ms p95 ${p95.toFixed(2)} ms, ` +
        `ratio p50 ${(o50 / p50).toFixed(2)} p95 ${(o95 / p95).toFixed(2)} round trips (goal: within 3)\n`,
    );
  } finally {
    setQueueEnvironmentForTests(null);
    await host.close();
  }
});
