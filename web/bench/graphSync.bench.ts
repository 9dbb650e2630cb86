/**
 * The Microsoft 365 initial sync against its bare requests, in the same run, through the
 * unsanitised host: `graphInitialSync` (scope "all") of 20,000 messages in 30 folders from the
 * Graph peer answering every request after 50 ms, into a fresh database; against the same page
 * requests (every URL the engine asked for, in its order) sent through the host's HTTP fetch two
 * at a time, the client's read limit, with nothing converted or stored.
 *
 * Prints "graph_sync:" lines with the ratio of ours to the bare requests and the request count.
 */
import { expect, it, vi } from "vitest";
import { insertAccount } from "../src/core/accounts/accounts";
import { getDb, resetDbForTests } from "../src/core/db/database";
import { setBridgeForTests } from "../src/host";
import { fetch as hostFetch } from "../src/host/http";
import { graphInitialSync } from "../src/sync/graph/graphSync";
import { migratedDataDir } from "../src/testing/dbPeers";
import { GraphPeer, tokenFor } from "../src/testing/graphPeer";
import { HostdBridge, hostdPath } from "../src/testing/hostdBridge";

const N = Number(process.env.DARIV_BENCH_MESSAGES ?? 20_000);
const FOLDERS = 30;
const LATENCY_MS = Number(process.env.DARIV_BENCH_LATENCY_MS ?? 50);
const ACCOUNT = "bench";

function mailbox(peer: GraphPeer): void {
  peer.standardFolders();
  for (let i = peer.folders.size; i < FOLDERS; i++) peer.addFolder({ id: `f-user-${i}`, displayName: `Folder ${i}` });
  const ids = [...peer.folders.keys()];
  const body = "<p>" + "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ".repeat(30) + "</p>";
  for (let i = 0; i < N; i++) {
    // A third of the mail in the Inbox, the rest spread over the other folders; replies share a conversation.
    const folder = i % 3 === 0 ? "folder-inbox" : (ids[1 + (i % (ids.length - 1))] as string);
    peer.addMessage(folder, { conversationId: `conv-${Math.floor(i / 4)}`, isRead: i % 5 !== 0, body: { contentType: "html", content: body } });
  }
}

it("graphInitialSync against its bare page requests", async () => {
  const binary = process.env.DARIV_HOSTD ?? hostdPath();
  if (!binary) throw new Error("graph_sync: no dariv-hostd");
  const peer = new GraphPeer();
  await peer.start();
  try {
    mailbox(peer);
    // Thousands of chunk lines would only slow the run down.
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    peer.latencyMs = LATENCY_MS;
    vi.stubEnv("VITE_GRAPH_ROOT", peer.root);
    vi.stubEnv("VITE_GRAPH_BETA_ROOT", peer.betaRoot);

    // Ours: the engine into a fresh database.
    const host = new HostdBridge(binary, await migratedDataDir());
    setBridgeForTests(host);
    resetDbForTests();
    await insertAccount({ id: ACCOUNT, email: "bench@contoso.example", provider: "office365_api", accessToken: tokenFor(ACCOUNT) });
    peer.requests.length = 0;
    const t0 = performance.now();
    await graphInitialSync(ACCOUNT, 365, undefined, "all");
    const ours = performance.now() - t0;
    const asked = peer.requests.map((r) => `${peer.origin}/${r.version}${r.url}`);
    const [stored] = await (await getDb()).select<{ n: number }>("SELECT COUNT(*) AS n FROM messages", []);
    await host.close();

    // Bare: the same URLs through the host's fetch, two in flight, answers read and dropped.
    const bareHost = new HostdBridge(binary, await migratedDataDir());
    setBridgeForTests(bareHost);
    const queue = [...asked];
    const t1 = performance.now();
    const worker = async () => {
      for (let url = queue.shift(); url !== undefined; url = queue.shift()) {
        const response = await hostFetch(url, { headers: { Authorization: `Bearer ${tokenFor(ACCOUNT)}` } });
        await response.text();
        expect(response.status).toBe(200);
      }
    };
    await Promise.all([worker(), worker()]);
    const bare = performance.now() - t1;
    await bareHost.close();

    expect(stored?.n).toBe(N);
    const line = (text: string) => process.stdout.write(`graph_sync: ${text}\n`);
    line(`${N} messages in ${FOLDERS} folders, ${LATENCY_MS} ms per request, ${asked.length} requests`);
    line(`initial sync ${(ours / 1000).toFixed(2)} s vs bare requests ${(bare / 1000).toFixed(2)} s: ratio ${(ours / bare).toFixed(2)}`);
  } finally {
    vi.unstubAllEnvs();
    await peer.stop();
  }
});
