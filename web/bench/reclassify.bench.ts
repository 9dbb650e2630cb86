/**
 * Reclassifying an inbox through `dariv-hostd`, two figures from one run:
 *
 * - local only: `reclassifyInboxThreads` over 20,000 inbox threads with the classification mode
 *   "local-only", against the reads the run cannot do without, one thread's labels and its newest
 *   message for each thread, as single statements in Debian's `sqlite3` shell on the same file
 *   (the shell's own timer, summed): the floor of visiting each thread once;
 * - with a model: a smaller inbox in the default mode, the model a local HTTP peer answering
 *   every batch after 300 ms, against the batches it was sent times 300 ms: the floor of asking
 *   the model one batch at a time.
 *
 * Prints each as a ratio of ours to its floor, with the absolute figures beside.
 */
import http from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";
import { expect, it, vi } from "vitest";
import { getDb, resetDbForTests } from "../src/core/db/database";
import { resetCryptoForTests } from "../src/core/settings/crypto";
import { setSecureSetting, setSetting } from "../src/core/settings/settings";
import { setBridgeForTests } from "../src/host";
import { reclassifyInboxThreads, setRetryPauseForTests } from "../src/services/ai/reclassify";
import { clearProviderClients } from "../src/services/ai/registry";
import { HostdBridge, hostdPath } from "../src/testing/hostdBridge";
import { generatedInbox, shellTimes, type ShellStatement } from "./peerDatabase";

const LOCAL_THREADS = Number(process.env.DARIV_BENCH_THREADS ?? 20_000);
const MODEL_THREADS = Number(process.env.DARIV_BENCH_MODEL_THREADS ?? 1_000);
const ROUNDS = Number(process.env.DARIV_BENCH_ROUNDS ?? 2);
const MODEL_MS = 300;
const ACC = "acct-r";
const OWN = "me@acct-r.example";

/** A chat-completions peer that answers each batch after `MODEL_MS`, every thread as Updates. */
async function slowModel(): Promise<{ origin: string; requests: () => number; stop: () => Promise<void> }> {
  let requests = 0;
  const server = http.createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      requests += 1;
      const body = JSON.parse(Buffer.concat(chunks).toString("utf8")) as { messages: Array<{ content: string }> };
      const ids = [...(body.messages.at(-1)?.content ?? "").matchAll(/thread_id: (\S+)/g)].map((m) => m[1]);
      const text = JSON.stringify({ items: ids.map((thread_id) => ({ thread_id, label: "b" })) });
      setTimeout(() => {
        res.writeHead(200, { "content-type": "application/json" }).end(
          JSON.stringify({ choices: [{ index: 0, message: { role: "assistant", content: text }, finish_reason: "stop" }] }),
        );
      }, MODEL_MS);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    requests: () => requests,
    stop: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

async function onHost<T>(dataDir: string, body: () => Promise<T>): Promise<T> {
  const host = new HostdBridge(hostdPath() as string, dataDir);
  try {
    setBridgeForTests(host);
    resetDbForTests();
    resetCryptoForTests();
    clearProviderClients();
    return await body();
  } finally {
    await host.close();
  }
}

const store = (threads: number) =>
  generatedInbox({ account: ACC, own: OWN, threads, seed: 74, subject: (t) => (t % 3 === 0 ? `Your receipt ${t}` : `About the plan ${t}`) });

it(`reclassifies ${LOCAL_THREADS} inbox threads locally and ${MODEL_THREADS} with a model through dariv-hostd`, { timeout: 3_600_000 }, async () => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  expect(hostdPath(), "set DARIV_HOSTD to a built dariv-hostd").not.toBeNull();

  // Local only.
  const localDir = await store(LOCAL_THREADS);
  const file = path.join(localDir, "dariv.db");
  const ours: number[] = [];
  let scanned = 0;
  const statements: ShellStatement[] = [];
  for (let t = 0; t < LOCAL_THREADS; t += 1) {
    statements.push({ query: "SELECT label_id FROM thread_labels WHERE account_id = $1 AND thread_id = $2", values: [ACC, `t${t}`] });
    statements.push({
      query: "SELECT id, from_address, subject, list_unsubscribe, snippet FROM messages WHERE account_id = $1 AND thread_id = $2 ORDER BY date DESC LIMIT 1",
      values: [ACC, `t${t}`],
    });
  }
  // The shell reads the file while the host still holds it: closing the host removes its folder.
  const floor = await onHost(localDir, async () => {
    await setSetting("classification_mode", "local-only");
    const db = await getDb();
    for (let r = 0; r < ROUNDS; r += 1) {
      await db.execute("DELETE FROM thread_categories WHERE account_id = $1", [ACC]);
      const t0 = performance.now();
      scanned = (await reclassifyInboxThreads(ACC)).scanned;
      ours.push(performance.now() - t0);
    }
    return Math.min(...shellTimes(file, statements, ROUNDS, { warmups: 1 }));
  });
  expect(scanned).toBe(LOCAL_THREADS);
  const local = Math.min(...ours);

  // With a model.
  const model = await slowModel();
  vi.stubEnv("VITE_OPENAI_API_BASE", `${model.origin}/v1`);
  setRetryPauseForTests();
  const modelDir = await store(MODEL_THREADS);
  let withModel = 0;
  let llmMoved = 0;
  try {
    await onHost(modelDir, async () => {
      await setSetting("ai_provider", "openai");
      await setSecureSetting("openai_api_key", "bench-key");
      const t0 = performance.now();
      llmMoved = (await reclassifyInboxThreads(ACC)).llmMoved;
      withModel = performance.now() - t0;
    });
  } finally {
    await model.stop();
    vi.unstubAllEnvs();
  }
  const batches = model.requests();
  expect(batches).toBeGreaterThan(0);
  const modelFloor = batches * MODEL_MS;

  process.stdout.write(
    `reclassify: local only, ${LOCAL_THREADS} inbox threads: ${local.toFixed(0)} ms (${Math.round((LOCAL_THREADS / local) * 1000)} threads/s), ` +
      `the per-thread reads in sqlite3 ${floor.toFixed(0)} ms, ratio ${(local / floor).toFixed(2)}x\n`,
  );
  process.stdout.write(
    `reclassify: with a model answering in ${MODEL_MS} ms, ${MODEL_THREADS} inbox threads (${llmMoved} moved by it): ${withModel.toFixed(0)} ms, ` +
      `${batches} batches x ${MODEL_MS} ms = ${modelFloor} ms, ratio ${(withModel / modelFloor).toFixed(2)}x\n`,
  );
});
