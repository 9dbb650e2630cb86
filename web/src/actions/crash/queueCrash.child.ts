/**
 * The web layer's half of the crash test, run as a process of its own by `queueCrash.test.ts`
 * (its own vitest run, since plain Node cannot load the TypeScript), with a `dariv-hostd` of its
 * own on a data folder that the parent hands it.
 *
 * DARIV_CRASH_PHASE=act: seeds a thread and a queue, starts a queue run and an archive by the
 * user, and holds the archive's server call open for ever; the parent kills the whole process
 * group at a random moment. Every provider call is appended to `calls.log` beside the data
 * folder before it does anything, so the parent knows what reached the server.
 *
 * DARIV_CRASH_PHASE=recover: for each folder of DARIV_CRASH_DIRS, starts the queue processor as
 * a new main window would just after the crash, moves a fake clock to one second before the
 * write-ahead row falls due and then to its due time, running the queue several times at once at
 * each step, and writes what it saw to DARIV_CRASH_REPORT.
 */
import fs from "node:fs";
import path from "node:path";
import { expect, it } from "vitest";
import { setBridgeForTests } from "../../host";
import { setEmailProviderForTests } from "../../services/emailProviders";
import { HostdBridge } from "../../testing/hostdBridge";
import { archiveThread } from "../emailActions";
import { queueRows, scriptedProvider, seedThread } from "../../testing/actionTestKit";
import { resetDbForTests } from "../../core/db/database";
import { setQueueEnvironmentForTests } from "../../core/queue/environment";
import { enqueuePendingOperation } from "../../core/queue/pendingOperations";
import {
  flushQueueNow,
  processQueue,
  queueProcessorIdleForTests,
  resetQueueProcessorForTests,
  startQueueProcessor,
  stopQueueProcessor,
} from "../queueProcessor";
import { KILLED_AT, SEEDED, type ProviderCallRecord, type RecoveryReport } from "./crashShared";
import { seededRandom } from "../../testing/seededRandom";

const phase = process.env.DARIV_CRASH_PHASE;
const hostd = process.env.DARIV_HOSTD ?? "";

const random = seededRandom(Number(process.env.DARIV_CRASH_SEED ?? 1));
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** The resource a provider call is about: the thread of a thread method, the thread of a send. */
function resourceOf(method: string, args: unknown[]): string {
  return String(method === "sendMessage" ? args[1] : args[0]);
}

/** Every provider method runs `body` with its method name and resource. */
function providerOf(body: (method: string, resource: string) => Promise<unknown>) {
  return scriptedProvider(
    new Proxy(
      {},
      {
        get: (_target, method) => (typeof method === "string" ? (...args: unknown[]) => body(method, resourceOf(method, args)) : undefined),
      },
    ),
  );
}

it.runIf(phase === "act")("acts until it is killed", async () => {
  const dir = process.env.DARIV_CRASH_DIR as string;
  const round = path.dirname(dir);
  const log = path.join(round, "calls.log");
  setBridgeForTests(new HostdBridge(hostd, dir));
  resetDbForTests();
  await seedThread({ threadId: "t1", labels: ["INBOX"], messages: [["m1", null]] });
  for (const [type, resource, params] of SEEDED) await enqueuePendingOperation("a1", type, resource, params);

  setEmailProviderForTests(
    "a1",
    providerOf((method, resource) => {
      fs.appendFileSync(log, `${JSON.stringify({ method, resource })}\n`);
      if (method === "archive" && resource === "t1") {
        fs.writeFileSync(path.join(round, "ready"), "");
        return new Promise(() => undefined);
      }
      return sleep(random() * 300);
    }),
  );

  const userFirst = random() < 0.5;
  if (userFirst) void archiveThread("a1", "t1", ["m1"]);
  void processQueue();
  if (!userFirst) void archiveThread("a1", "t1", ["m1"]);

  // The parent kills this process long before; this only ends a child whose parent went away.
  await sleep(60_000);
  throw new Error("not killed");
});

it.runIf(phase === "recover")("recovers every folder", async () => {
  const dirs = JSON.parse(process.env.DARIV_CRASH_DIRS ?? "[]") as string[];
  const reports: RecoveryReport[] = [];
  for (const dir of dirs) {
    const bridge = new HostdBridge(hostd, dir);
    setBridgeForTests(bridge);
    resetDbForTests();
    resetQueueProcessorForTests();
    let nowMs = Number(fs.readFileSync(path.join(path.dirname(dir), KILLED_AT), "utf8"));
    setQueueEnvironmentForTests({ now: () => nowMs });

    const before = await queueRows();
    const calls: ProviderCallRecord[] = [];
    const overlaps: string[] = [];
    const inFlight = new Set<string>();
    setEmailProviderForTests(
      "a1",
      providerOf(async (method, resource) => {
        calls.push({ method, resource });
        if (inFlight.has(resource)) overlaps.push(resource);
        inFlight.add(resource);
        await sleep(random() * 15);
        inFlight.delete(resource);
      }),
    );

    // As the main window starts: interrupted rows go back, and the first run comes at once.
    startQueueProcessor();
    await queueProcessorIdleForTests();
    stopQueueProcessor();

    const writeAhead = before.find((r) => r.resource_id === "t1");
    expect(writeAhead?.next_retry_at).toBeTypeOf("number");
    const dueAt = (writeAhead?.next_retry_at ?? 0) * 1000;
    nowMs = dueAt - 1000;
    await Promise.all([processQueue(), flushQueueNow(), processQueue()]);
    const early = calls.filter((c) => c.resource === "t1").length;
    nowMs = dueAt;
    await Promise.all([processQueue(), flushQueueNow()]);
    await Promise.all([flushQueueNow(), processQueue()]);
    await processQueue();

    const after = await queueRows();
    reports.push({
      dir,
      before: before.map(({ operation_type, resource_id, status, next_retry_at }) => ({ operation_type, resource_id, status, next_retry_at })),
      after: after.map(({ operation_type, resource_id, status, error_message }) => ({ operation_type, resource_id, status, error_message })),
      calls,
      early,
      overlaps,
    });
    setQueueEnvironmentForTests(null);
    await bridge.close();
  }
  fs.writeFileSync(process.env.DARIV_CRASH_REPORT as string, JSON.stringify(reports));
});
