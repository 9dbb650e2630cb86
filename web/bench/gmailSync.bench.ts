/**
 * The Gmail initial sync against its bare thread reads, in the same run, through the unsanitised
 * host: `initialSync` (scope "all") of 1,000 threads of three messages each from the Gmail peer
 * answering every request after 30 ms, into a fresh database; against the same thread reads (every
 * thread the engine read, in its order) ten at a time, as the engine reads them, with nothing
 * converted or stored.
 *
 * Prints "gmail_sync:" lines with the ratio of ours to the bare reads and the request count.
 */
import { expect, it, vi } from "vitest";
import { insertAccount } from "../src/core/accounts/accounts";
import { getDb, resetDbForTests } from "../src/core/db/database";
import { setBridgeForTests } from "../src/host";
import { getGmailClient } from "../src/services/google/gmailClients";
import { initialSync } from "../src/sync/gmail/gmailSync";
import { migratedDataDir } from "../src/testing/dbPeers";
import { GmailPeer } from "../src/testing/gmailPeer";
import { HostdBridge, hostdPath } from "../src/testing/hostdBridge";

const THREADS = Number(process.env.DARIV_BENCH_THREADS ?? 1000);
const PER_THREAD = 3;
const LATENCY_MS = Number(process.env.DARIV_BENCH_LATENCY_MS ?? 30);
const READS_AT_ONCE = 10;
const ACCOUNT = "bench";

it("Gmail initialSync against its bare thread reads", async () => {
  const binary = process.env.DARIV_HOSTD ?? hostdPath();
  if (!binary) throw new Error("gmail_sync: no dariv-hostd");
  const peer = new GmailPeer();
  await peer.start();
  try {
    peer.addThreads(THREADS, PER_THREAD, ["INBOX", "UNREAD"]);
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    for (const name of ["VITE_GOOGLE_API_ORIGIN", "VITE_GOOGLE_OAUTH_ORIGIN", "VITE_GOOGLE_ACCOUNTS_ORIGIN", "VITE_GOOGLE_MYACCOUNT_ORIGIN"]) {
      vi.stubEnv(name, peer.origin);
    }
    const tokens = peer.auth.newTokens();
    peer.latencyMs = LATENCY_MS;

    // Ours: the engine into a fresh database.
    const host = new HostdBridge(binary, await migratedDataDir());
    setBridgeForTests(host);
    resetDbForTests();
    await insertAccount({ id: ACCOUNT, email: peer.email, provider: "gmail_api", accessToken: tokens.accessToken, refreshToken: tokens.refreshToken, tokenExpiresAt: 4_000_000_000 });
    const client = await getGmailClient(ACCOUNT);
    peer.requests.length = 0;
    const t0 = performance.now();
    await initialSync(client, ACCOUNT, "all");
    const ours = performance.now() - t0;
    const requests = peer.requests.length;
    const reads = peer.made(/^GET \/threads\/./).map((r) => `${peer.origin}/gmail/v1/users/me${r.path}?${r.rawQuery}`);
    const [stored] = await (await getDb()).select<{ n: number }>("SELECT COUNT(*) AS n FROM messages", []);
    await host.close();

    // Bare: the same thread reads, ten at a time as the engine makes them, answers parsed and dropped.
    const t1 = performance.now();
    for (let i = 0; i < reads.length; i += READS_AT_ONCE) {
      await Promise.all(
        reads.slice(i, i + READS_AT_ONCE).map(async (url) => {
          const response = await fetch(url, { headers: { Authorization: `Bearer ${tokens.accessToken}`, "Content-Type": "application/json" } });
          expect(response.status).toBe(200);
          await response.json();
        }),
      );
    }
    const bare = performance.now() - t1;

    expect(stored?.n).toBe(THREADS * PER_THREAD);
    expect(reads).toHaveLength(THREADS);
    const line = (text: string) => process.stdout.write(`gmail_sync: ${text}\n`);
    line(`${THREADS} threads of ${PER_THREAD} messages, ${LATENCY_MS} ms per request, ${requests} requests`);
    line(`initial sync ${(ours / 1000).toFixed(2)} s vs bare thread reads ${(bare / 1000).toFixed(2)} s: ratio ${(ours / bare).toFixed(2)}`);
  } finally {
    vi.unstubAllEnvs();
    await peer.stop();
  }
});
