// @vitest-environment node
/**
 * The offline queue across a crash. Each round runs the web layer in a child process (a vitest
 * run of `crash/queueCrash.child.ts`) with a `dariv-hostd` of its own on a fresh data folder,
 * and SIGKILLs the child's whole process group, host included, at a random moment while the
 * user's archive is held open by its provider and a queue run is replaying other rows. A second
 * process then recovers every round's folder as a new main window would.
 *
 * Across both processes no action may be lost (each reached the provider at least once, except
 * a send interrupted after its claim, which is failed for the user to retry rather than sent a
 * second time), the write-ahead row replays exactly once and not before it is due, and no row is
 * replayed by two runs at once.
 */
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it, vi } from "vitest";
import { migratedDataDir } from "../testing/dbPeers";
import { captureConsole } from "../testing/harness";
import { hostdPath } from "../testing/hostdBridge";
import { KILLED_AT, SEEDED, type ProviderCallRecord, type RecoveryReport } from "./crash/crashShared";

const ROUNDS = 20;
const AT_ONCE = 4;
const WEB = path.resolve(__dirname, "../..");
const VITEST = path.join(WEB, "node_modules/vitest/vitest.mjs");
const CONFIG = path.join(__dirname, "crash/vitest.child.config.ts");
const CHILD = "src/actions/crash/queueCrash.child.ts";
const hostd = hostdPath();

vi.setConfig({ testTimeout: 240_000 });
// The migrated template is made in this process; its lines are of no interest here.
captureConsole();

const seed = Number(process.env.DARIV_CRASH_SEED ?? Date.now() % 1_000_000);
let state = seed;
function random(): number {
  state = (state * 1_103_515_245 + 12_345) % 2_147_483_648;
  return state / 2_147_483_648;
}

function runChild(env: Record<string, string>): { exited: Promise<number | null>; pid: number } {
  const child = spawn(process.execPath, [VITEST, "run", "--config", CONFIG, CHILD], {
    cwd: WEB,
    // Its own process group, so that one kill takes the vitest worker and the host with it.
    detached: true,
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, DARIV_HOSTD: hostd ?? "", ...env },
  });
  let output = "";
  child.stdout.on("data", (d: Buffer) => (output = (output + d.toString()).slice(-6000)));
  child.stderr.on("data", (d: Buffer) => (output = (output + d.toString()).slice(-6000)));
  const exited = new Promise<number | null>((resolve) =>
    child.once("exit", (code, signal) => {
      if (code !== 0 && signal !== "SIGKILL") console.error(output);
      resolve(code);
    }),
  );
  return { exited, pid: child.pid as number };
}

async function waitForFile(file: string, limitMs: number): Promise<void> {
  const until = Date.now() + limitMs;
  while (!fs.existsSync(file)) {
    if (Date.now() > until) throw new Error(`no ${path.basename(file)} after ${limitMs} ms`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

interface Round {
  dir: string;
  actCalls: ProviderCallRecord[];
}

/** One crashed page load: started, left to run a random while, killed with everything it started. */
async function crashedRound(): Promise<Round> {
  const dir = await migratedDataDir();
  const round = path.dirname(dir);
  const child = runChild({ DARIV_CRASH_PHASE: "act", DARIV_CRASH_DIR: dir, DARIV_CRASH_SEED: String(Math.floor(random() * 1e9)) });
  await Promise.race([waitForFile(path.join(round, "ready"), 60_000), child.exited.then((code) => Promise.reject(new Error(`act exited ${code}`)))]);
  await new Promise((r) => setTimeout(r, random() * 500));
  process.kill(-child.pid, "SIGKILL");
  fs.writeFileSync(path.join(round, KILLED_AT), String(Date.now()));
  await child.exited;
  const log = fs.readFileSync(path.join(round, "calls.log"), "utf8");
  const actCalls = log
    .split("\n")
    .filter((line) => line !== "")
    .map((line) => JSON.parse(line) as ProviderCallRecord);
  return { dir, actCalls };
}

describe.skipIf(!hostd)("the offline queue across a crash", () => {
  it(`loses no action and replays no row twice at once, over ${ROUNDS} crashes at random moments (seed ${seed})`, async () => {
    const rounds: Round[] = [];
    try {
      for (let i = 0; i < ROUNDS; i += AT_ONCE) {
        rounds.push(...(await Promise.all(Array.from({ length: Math.min(AT_ONCE, ROUNDS - i) }, crashedRound))));
      }
      const reportFile = path.join(path.dirname(path.dirname(rounds[0]!.dir)), `dariv-crash-report-${process.pid}.json`);
      const recovery = runChild({
        DARIV_CRASH_PHASE: "recover",
        DARIV_CRASH_DIRS: JSON.stringify(rounds.map((r) => r.dir)),
        DARIV_CRASH_REPORT: reportFile,
        DARIV_CRASH_SEED: String(seed),
      });
      expect(await recovery.exited).toBe(0);
      const reports = JSON.parse(fs.readFileSync(reportFile, "utf8")) as RecoveryReport[];
      fs.rmSync(reportFile, { force: true });

      expect(reports.map((r) => r.dir)).toEqual(rounds.map((r) => r.dir));
      for (const [i, report] of reports.entries()) {
        const { actCalls } = rounds[i]!;
        const reached = (resource: string) => [...actCalls, ...report.calls].some((c) => c.resource === resource);
        const context = JSON.stringify({ seed, round: i, actCalls, report });

        // The user's archive: its row was written before the call, so it is there, and it
        // replays exactly once, only once due.
        expect(report.before.filter((r) => r.resource_id === "t1"), context).toEqual([
          expect.objectContaining({ operation_type: "archive", status: "pending" }),
        ]);
        expect(report.early, context).toBe(0);
        expect(report.calls.filter((c) => c.resource === "t1"), context).toEqual([{ method: "archive", resource: "t1" }]);

        for (const [type, resource] of SEEDED) {
          const atCrash = report.before.find((r) => r.resource_id === resource);
          if (type === "sendMessage" && atCrash?.status === "executing") {
            expect(report.calls.filter((c) => c.resource === resource), context).toEqual([]);
            expect(report.after, context).toEqual([
              { operation_type: "sendMessage", resource_id: resource, status: "failed", error_message: "Interrupted during send" },
            ]);
          } else {
            expect(reached(resource), `${resource} ${context}`).toBe(true);
          }
          // Whatever was still queued is replayed once.
          const replays = report.calls.filter((c) => c.resource === resource).length;
          expect(replays, `${resource} ${context}`).toBe(atCrash && !(type === "sendMessage" && atCrash.status === "executing") ? 1 : 0);
        }
        expect(report.overlaps, context).toEqual([]);
        expect(report.after.filter((r) => r.status !== "failed"), context).toEqual([]);
      }
    } finally {
      for (const r of rounds) fs.rmSync(path.dirname(r.dir), { recursive: true, force: true });
    }
  });
});
