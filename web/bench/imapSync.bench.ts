/**
 * The IMAP sync engine against its peers, in the same run, on a private Dovecot through the
 * unsanitised host:
 *
 * - initial sync of 10,000 messages (reply chains, ~2 KB bodies) in INBOX (run A) and in a folder
 *   that is not the inbox (run B), each into a fresh database; against the bare host calls the
 *   engine makes (the same folder list, searches and fetches in the same chunks, nothing converted
 *   or stored) and against mbsync pulling the folder into a Maildir (FSync no and yes);
 * - a delta pass with nothing new on run A's store, against the bare calls such a pass needs
 *   (folder list, one delta check, a flag fetch of the 200 highest UIDs per folder) and against a
 *   bare status + new-UID fetch per folder;
 * - a delta pass after 1,000 read marks taken away and 500 messages expunged on the server (by
 *   another client) in run A's folder, against the bare host calls that learn the same (folder
 *   list, delta check and the folder-changes call with the stored modseq, nothing applied) and
 *   against the plain calls that learn it without modseqs (the flags of every stored UID and a
 *   search of all UIDs);
 * - the same two runs through the sync manager (`syncAccount`: the first pass of a new account is
 *   an initial sync through the IMAP branch, later ones find nothing new). The first against the
 *   same peers and the engine's initial sync measured in this run (the manager's own share); the
 *   passes with nothing new take turns with the engine's delta pass alone and the two sets of bare
 *   calls above on the manager's store, through the same host and server, the same number of
 *   each with a warm-up round left out, and are reported as medians and 95th percentiles.
 *
 * Prints "imap_sync:" lines with ratios of ours to each peer.
 */
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { expect, it, vi } from "vitest";
import { batchExecute } from "../src/core/db/batchExecute";
import { getDb, resetDbForTests } from "../src/core/db/database";
import { setBridgeForTests } from "../src/host";
import { migratedDataDir } from "../src/testing/dbPeers";
import { startDovecotPeer, type DovecotPeer, type MailboxLayout } from "../src/testing/dovecotPeer";
import { HostdBridge, hostdPath } from "../src/testing/hostdBridge";
import { computeSinceDate, imapDeltaSync, imapInitialSync, setSyncClockForTests } from "../src/sync/imap/imapSync";
import { resetSyncManagerForTests, setSyncEnginesForTests, syncAccount, syncIdleForTests } from "../src/sync/syncManager";

const N = Number(process.env.DARIV_BENCH_MESSAGES ?? 10_000);
const ROUNDS = Number(process.env.DARIV_BENCH_ROUNDS ?? 1);
const DELTA_PASSES = Number(process.env.DARIV_BENCH_DELTA_PASSES ?? 10);
const CHANGE_PASSES = Number(process.env.DARIV_BENCH_CHANGE_PASSES ?? 3);
// Enough of each side of the manager's nothing-new line for a 95th percentile that is not its slowest pass.
const MANAGER_PASSES = Number(process.env.DARIV_BENCH_MANAGER_PASSES ?? 40);
// For a quicker look while working on the engine: DARIV_BENCH_RUNS=A (or B) runs one of the two, and
// DARIV_BENCH_INITIAL_ONLY=1 leaves out the delta and manager passes.
const RUNS = (process.env.DARIV_BENCH_RUNS ?? "A,B").split(",") as Array<"A" | "B">;
const INITIAL_ONLY = process.env.DARIV_BENCH_INITIAL_ONLY === "1";
const MARKS = 1_000;
const EXPUNGES = 500;
const BODY = 2048;
const CHAIN = 5;
const NOW = Date.UTC(2025, 11, 15, 12);
const ACCOUNT = "bench";
const BULK = "Bulk";

// Ours against each peer: run A within 1.3x the bare calls, faster than mbsync making every message
// durable and within 8x mbsync without fsync; run B within 1.5x the bare calls and half mbsync's durable time.
const GOALS = { A: { bare: 1.3, loose: 8, durable: 1 }, B: { bare: 1.5, loose: 0, durable: 0.5 } } as const;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] as number;

function layout(folder: string): MailboxLayout {
  const filler = "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ".repeat(Math.ceil(BODY / 57)).slice(0, BODY);
  const messages = [];
  for (let i = 0; i < N; i += 1) {
    const chain = Math.floor(i / CHAIN);
    const k = i % CHAIN;
    const refs = Array.from({ length: k }, (_, j) => `<c${chain}-${j}@bench.example>`).join(" ");
    const date = new Date(NOW - 30 * 86_400_000 + i * 60_000).toUTCString().replace("GMT", "+0000");
    const lines = [
      `From: Sender ${chain % 97} <s${chain % 97}@bench.example>`,
      "To: Bench <bench@bench.example>",
      `Subject: ${k === 0 ? "" : "Re: "}Thread ${chain}`,
      `Date: ${date}`,
      `Message-ID: <c${chain}-${k}@bench.example>`,
      ...(k > 0 ? [`In-Reply-To: <c${chain}-${k - 1}@bench.example>`, `References: ${refs}`] : []),
      "MIME-Version: 1.0",
      "Content-Type: text/plain; charset=utf-8",
      "",
      filler,
      "",
    ];
    messages.push({ text: lines.join("\r\n"), flags: i % 3 === 0 ? [] : ["\\Seen"] });
  }
  return { folders: [{ name: folder, messages }] };
}

interface Peer {
  dovecot: DovecotPeer;
  config: Record<string, unknown>;
}

async function startPeer(folder: string): Promise<Peer> {
  const dovecot = await startDovecotPeer(["--messages", "0"], layout(folder));
  return {
    dovecot,
    config: {
      host: dovecot.host,
      port: dovecot.plain,
      security: "none",
      username: dovecot.user,
      password: dovecot.password,
      auth_method: "password",
      accept_invalid_certs: false,
    },
  };
}

// DARIV_BENCH_PROFILE=1: the engine's time inside host calls, by command, after each run.
const PROFILE = process.env.DARIV_BENCH_PROFILE === "1";

async function freshHost(binary: string): Promise<HostdBridge> {
  const host = new HostdBridge(binary, await migratedDataDir());
  if (!PROFILE) {
    setBridgeForTests(host);
  } else {
    const spent = new Map<string, number>();
    profiles.push(spent);
    setBridgeForTests({
      invoke: async (name, args) => {
        const t0 = performance.now();
        try {
          return await host.invoke(name, args);
        } finally {
          const key = name === "db_execute_batch" ? `${name}[${args.includes("INSERT INTO messages") ? "chunk" : (/"sql":"([^"]{0,30})/.exec(args)?.[1] ?? "")}]` : name;
          spent.set(key, (spent.get(key) ?? 0) + performance.now() - t0);
        }
      },
      onEvent: () => undefined,
    });
  }
  resetDbForTests();
  return host;
}

const profiles: Array<Map<string, number>> = [];

async function engineRun(binary: string, peer: Peer): Promise<{ ms: number; firstReady: number | null; host: HostdBridge }> {
  const host = await freshHost(binary);
  const d = peer.dovecot;
  await batchExecute([
    {
      sql: `INSERT INTO accounts (id, email, provider, imap_host, imap_port, imap_security, imap_username, imap_password, auth_method)
            VALUES ($1, 'bench@bench.example', 'imap', $2, $3, 'none', $4, $5, 'password')`,
      params: [ACCOUNT, d.host, d.plain, d.user, d.password],
    },
  ]);
  let firstReady: number | null = null;
  const t0 = performance.now();
  await imapInitialSync(ACCOUNT, 365, (p) => {
    if (p.phase === "inbox_ready" && firstReady === null) firstReady = performance.now() - t0;
  });
  const ms = performance.now() - t0;
  const spent = profiles[profiles.length - 1];
  if (spent) {
    const parts = [...spent.entries()].sort((a, b) => b[1] - a[1]).map(([n, t]) => `${n} ${(t / 1000).toFixed(2)} s`);
    process.stdout.write(`imap_sync: profile ${(ms / 1000).toFixed(2)} s: ${parts.join(", ")}\n`);
  }
  return { ms, firstReady, host };
}

/** The engine's host calls with nothing done between them. */
async function bareRun(binary: string, peer: Peer): Promise<number> {
  const host = new HostdBridge(binary, await migratedDataDir());
  try {
    const call = (name: string, args: Record<string, unknown>) => host.invoke(name, JSON.stringify({ config: peer.config, ...args }));
    const t0 = performance.now();
    const folders = (await call("imap_list_folders", {})) as Array<{ path: string; raw_path: string; exists: number }>;
    let got = 0;
    for (const f of folders) {
      if (f.exists === 0) continue;
      const search = (await call("imap_search_folder", { folder: f.raw_path, sinceDate: computeSinceDate(365) })) as { uids: number[] };
      const uids = [...search.uids].sort((a, b) => b - a);
      const size = f.path.toLowerCase() === "inbox" ? 25 : 200;
      for (let i = 0; i < uids.length; i += size) {
        got += ((await call("imap_fetch_messages", { folder: f.raw_path, uids: uids.slice(i, i + size) })) as { messages: unknown[] }).messages.length;
      }
    }
    const ms = performance.now() - t0;
    expect(got).toBe(N);
    return ms;
  } finally {
    await host.close();
  }
}

function mbsyncRun(peer: Peer, folder: string, fsync: boolean): number {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "dariv-bench-mbsync-"));
  try {
    const box = path.join(tmp, "maildir");
    fs.mkdirSync(box);
    fs.writeFileSync(path.join(tmp, "pass"), `${peer.dovecot.password}\n`);
    const conf = path.join(tmp, "mbsyncrc");
    fs.writeFileSync(
      conf,
      `FSync ${fsync ? "yes" : "no"}

IMAPAccount bench
Host 127.0.0.1
Port ${peer.dovecot.plain}
User ${peer.dovecot.user}
PassCmd "cat ${tmp}/pass"
SSLType None
AuthMechs LOGIN

IMAPStore remote
Account bench

MaildirStore local
Path ${box}/
Inbox ${box}/INBOX

Channel bench
Far :remote:${folder}
Near :local:INBOX
Sync Pull
Create Near
SyncState *
`,
    );
    const t0 = performance.now();
    execFileSync("mbsync", ["-q", "-c", conf, "bench"], { stdio: "ignore" });
    const ms = performance.now() - t0;
    const got = fs.readdirSync(path.join(box, "INBOX", "cur")).length + fs.readdirSync(path.join(box, "INBOX", "new")).length;
    expect(got).toBe(N);
    return ms;
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

/** The medians and 95th percentiles of a set of passes. */
interface Spread {
  p50: number;
  p95: number;
}

const spread = (xs: number[]): Spread => {
  const sorted = [...xs].sort((a, b) => a - b);
  return { p50: median(xs), p95: sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.95) - 1)] as number };
};

/**
 * The manager's pass with nothing new and what it is compared with, taking turns on one store,
 * host and server: what a pass costs swings with the machine's load by more than the manager adds,
 * so each side is measured beside the others rather than a minute apart on another store.
 */
interface NothingNewPasses {
  manager: Spread;
  engine: Spread;
  required: Spread;
  minimal: Spread;
  passes: number;
  managerCalls: number;
  engineCalls: number;
}

/**
 * The same account synchronised through the manager: the first pass (initial sync through the IMAP
 * branch), then rounds of a manager pass with nothing new, the engine's delta pass alone, the bare
 * required calls and the bare status + new-UID calls on the same store, each side once a round and
 * the order turned by one every round; one round before them warms every side and is not counted.
 * The work each side leaves running (the manager's upkeep and background steps) is awaited after
 * it, outside the measured time, so that it does not slow the next side. `afterwards` runs on the
 * manager's store before its host closes: it may change the server, which the passes above must
 * find whole.
 */
async function managerRuns<T>(
  binary: string,
  peer: Peer,
  afterwards: (host: HostdBridge) => Promise<T>,
): Promise<{ first: number; again: NothingNewPasses; after: T }> {
  const host = new HostdBridge(binary, await migratedDataDir());
  const inFlight = new Set<Promise<unknown>>();
  setBridgeForTests({
    invoke: (name, args) => {
      const answer = host.invoke(name, args);
      const settled = answer.catch(() => undefined);
      inFlight.add(settled);
      void settled.then(() => inFlight.delete(settled));
      return answer;
    },
    onEvent: () => undefined,
  });
  // The steps a pass starts and leaves running are the real ones, loaded as the manager loads them,
  // only held here too: the first loads of their modules take longer than a turn of the event loop
  // with no host call pending, and a step that began late would run into the next side's time.
  const steps = new Set<Promise<unknown>>();
  const held = <A extends unknown[]>(step: (...args: A) => Promise<void>) => (...args: A) => {
    const running = step(...args);
    const settled = running.catch(() => undefined);
    steps.add(settled);
    void settled.then(() => steps.delete(settled));
    return running;
  };
  // Until no step is running and no host call is pending across a turn of the event loop: the
  // steps chain their calls one after another.
  const quiet = async () => {
    for (;;) {
      await Promise.all([...inFlight, ...steps]);
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (inFlight.size === 0 && steps.size === 0) return;
    }
  };
  resetDbForTests();
  resetSyncManagerForTests();
  setSyncEnginesForTests({
    calendarStep: held(async (id: string) => (await import("../src/sync/calendarStep")).runCalendarStep(id)),
    categorizeNewThreads: held(async (id: string) => (await import("../src/sync/newThreadCategorization")).categorizeNewThreads(id)),
  });
  try {
    const d = peer.dovecot;
    await batchExecute([
      {
        sql: `INSERT INTO accounts (id, email, provider, imap_host, imap_port, imap_security, imap_username, imap_password, auth_method)
              VALUES ($1, 'bench@bench.example', 'imap', $2, $3, 'none', $4, $5, 'password')`,
        params: [ACCOUNT, d.host, d.plain, d.user, d.password],
      },
    ]);
    await batchExecute([{ sql: "INSERT OR REPLACE INTO settings (key, value) VALUES ($1, $2)", params: ["sync_period_days", "365"] }]);
    const t0 = performance.now();
    await syncAccount(ACCOUNT);
    const first = performance.now() - t0;
    await quiet();

    const db = await getDb();
    const known = await db.select<{ folder_path: string; last_uid: number; uidvalidity: number | null }>(
      "SELECT folder_path, last_uid, uidvalidity FROM folder_sync_state WHERE account_id = $1",
      [ACCOUNT],
    );
    const call = (name: string, args: Record<string, unknown>) => host.invoke(name, JSON.stringify({ config: peer.config, ...args }));
    const calls = { manager: 0, engine: 0 };
    const sides: Array<{ name: keyof typeof calls | "required" | "minimal"; run: () => Promise<unknown> }> = [
      { name: "manager", run: () => syncAccount(ACCOUNT) },
      {
        name: "engine",
        run: async () => expect((await imapDeltaSync(ACCOUNT, 365)).messages).toHaveLength(0),
      },
      {
        name: "required",
        run: async () => {
          await call("imap_list_folders", {});
          await call("imap_delta_check", { folders: known.map((k) => ({ folder: k.folder_path, last_uid: k.last_uid, uidvalidity: k.uidvalidity ?? 0 })) });
          for (const k of known) {
            const top = Array.from({ length: Math.min(200, k.last_uid) }, (_, j) => k.last_uid - j);
            if (top.length) await call("imap_fetch_flags", { folder: k.folder_path, uids: top });
          }
        },
      },
      {
        name: "minimal",
        run: async () => {
          for (const k of known) {
            await call("imap_get_folder_status", { folder: k.folder_path });
            await call("imap_fetch_new_uids", { folder: k.folder_path, sinceUid: k.last_uid });
          }
        },
      },
    ];
    const times = new Map(sides.map((side) => [side.name, [] as number[]]));
    for (let round = -1; round < MANAGER_PASSES; round += 1) {
      for (let i = 0; i < sides.length; i += 1) {
        const side = sides[(Math.max(round, 0) + i) % sides.length]!;
        const from = host.calls.length;
        const start = performance.now();
        await side.run();
        const ms = performance.now() - start;
        if (side.name === "manager" || side.name === "engine") calls[side.name] = host.calls.length - from;
        await quiet();
        if (round >= 0) times.get(side.name)!.push(ms);
      }
    }
    const stored = await db.select<{ n: number }>("SELECT COUNT(*) AS n FROM messages WHERE account_id = $1", [ACCOUNT]);
    expect(stored[0]?.n).toBe(N);
    const again: NothingNewPasses = {
      manager: spread(times.get("manager")!),
      engine: spread(times.get("engine")!),
      required: spread(times.get("required")!),
      minimal: spread(times.get("minimal")!),
      passes: MANAGER_PASSES,
      managerCalls: calls.manager,
      engineCalls: calls.engine,
    };
    return { first, again, after: await afterwards(host) };
  } finally {
    await syncIdleForTests();
    resetSyncManagerForTests();
    await host.close();
  }
}

/**
 * Rounds of: another client takes the read mark off 1,000 read messages and expunges 500 others;
 * the bare calls learn that (unmeasured order: bare first, so both see the same server), then our
 * delta pass learns and applies it. Medians of the rounds.
 */
async function changedDeltaPasses(host: HostdBridge, peer: Peer): Promise<{ ours: number; bare: number; plain: number }> {
  const call = (name: string, args: Record<string, unknown>) => host.invoke(name, JSON.stringify({ config: peer.config, ...args }));
  const db = await getDb();
  const ours: number[] = [];
  const bare: number[] = [];
  const plain: number[] = [];
  for (let r = 0; r < CHANGE_PASSES; r += 1) {
    const read = await db.select<{ imap_uid: number }>(
      "SELECT imap_uid FROM messages WHERE account_id = $1 AND imap_folder = 'INBOX' AND is_read = 1 ORDER BY imap_uid LIMIT $2",
      [ACCOUNT, MARKS + EXPUNGES],
    );
    const marks = read.slice(0, MARKS).map((m) => m.imap_uid);
    const gone = read.slice(MARKS).map((m) => m.imap_uid);
    expect(gone).toHaveLength(EXPUNGES);
    await call("imap_set_flags", { folder: "INBOX", uids: marks, flags: ["\\Seen"], add: false });
    await call("imap_delete_messages", { folder: "INBOX", uids: gone });
    const before = await db.select<{ n: number }>("SELECT COUNT(*) AS n FROM messages WHERE account_id = $1", [ACCOUNT]);

    const known = await db.select<{ folder_path: string; last_uid: number; uidvalidity: number | null; modseq: number | null }>(
      "SELECT folder_path, last_uid, uidvalidity, modseq FROM folder_sync_state WHERE account_id = $1",
      [ACCOUNT],
    );
    const checks = known.map((k) => ({ folder: k.folder_path, last_uid: k.last_uid, uidvalidity: k.uidvalidity ?? 0 }));
    let t0 = performance.now();
    await call("imap_list_folders", {});
    await call("imap_delta_check", { folders: checks });
    const learned = (await call("imap_folder_changes", {
      folders: known.map((k) => ({ ...checks.find((c) => c.folder === k.folder_path), modseq: k.modseq ?? 0, present: true })),
    })) as Array<{ folder: string; changed: unknown[] | null; vanished: number[] | null }>;
    bare.push(performance.now() - t0);
    const inbox = learned.find((l) => l.folder === "INBOX");
    expect(inbox?.vanished).toHaveLength(EXPUNGES);
    expect(inbox?.changed).toHaveLength(MARKS);

    t0 = performance.now();
    await call("imap_list_folders", {});
    await call("imap_delta_check", { folders: checks });
    for (const k of known) {
      const stored = await db.select<{ imap_uid: number }>("SELECT imap_uid FROM messages WHERE account_id = $1 AND imap_folder = $2", [
        ACCOUNT,
        k.folder_path,
      ]);
      // In pieces, as a command line of 10,000 UIDs would pass the server's line limit.
      for (let i = 0; i < stored.length; i += 1_000) {
        await call("imap_fetch_flags", { folder: k.folder_path, uids: stored.slice(i, i + 1_000).map((m) => m.imap_uid) });
      }
      await call("imap_search_all_uids", { folder: k.folder_path });
    }
    plain.push(performance.now() - t0);

    t0 = performance.now();
    const result = await imapDeltaSync(ACCOUNT, 365);
    ours.push(performance.now() - t0);
    expect(result.changed).toBe(MARKS + EXPUNGES);
    const after = await db.select<{ n: number }>("SELECT COUNT(*) AS n FROM messages WHERE account_id = $1", [ACCOUNT]);
    expect(Number(after[0]?.n)).toBe(Number(before[0]?.n) - EXPUNGES);
  }
  return { ours: median(ours), bare: median(bare), plain: median(plain) };
}

const binary = process.env.DARIV_HOSTD ?? hostdPath();

it.skipIf(!binary)("imap_sync", async () => {
  const host = binary as string;
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  setSyncClockForTests({ now: () => NOW, sleep: async () => undefined });
  const print = (line: string) => process.stdout.write(`imap_sync: ${line}\n`);
  const s = (ms: number) => `${(ms / 1000).toFixed(2)} s`;

  const peers = { A: await startPeer("INBOX"), B: await startPeer(BULK) };
  try {
    for (const run of RUNS) {
      const peer = peers[run];
      const folder = run === "A" ? "INBOX" : BULK;
      // Unmeasured: Dovecot's index and the page cache warm for every side.
      await bareRun(host, peer);
      mbsyncRun(peer, folder, false);
      const engine: number[] = [];
      const bare: number[] = [];
      const ready: number[] = [];
      const loose: number[] = [];
      const durable: number[] = [];
      let last: HostdBridge | undefined;
      for (let r = 0; r < ROUNDS; r += 1) {
        await last?.close();
        const e = await engineRun(host, peer);
        last = e.host;
        engine.push(e.ms);
        if (e.firstReady !== null) ready.push(e.firstReady);
        bare.push(await bareRun(host, peer));
        loose.push(mbsyncRun(peer, folder, false));
        durable.push(mbsyncRun(peer, folder, true));
      }
      const em = median(engine);
      const goals = GOALS[run];
      print(
        `run ${run} (${N} messages in ${folder}): initial sync ${s(em)}, bare host calls ${s(median(bare))}, ours/bare ${(em / median(bare)).toFixed(2)}x (goal <= ${goals.bare}x)` +
          (ready.length ? `; first inbox_ready after ${s(median(ready))}` : ""),
      );
      print(
        `run ${run}: mbsync FSync no ${s(median(loose))}, ours/mbsync ${(em / median(loose)).toFixed(2)}x` +
          (goals.loose ? ` (goal <= ${goals.loose}x)` : "") +
          `; mbsync FSync yes ${s(median(durable))}, ours/mbsync ${(em / median(durable)).toFixed(2)}x (goal <= ${goals.durable}x)`,
      );

      if (run === "A" && last && !INITIAL_ONLY) {
        const calls = last.calls;
        const deltas: number[] = [];
        let perPass = 0;
        for (let i = 0; i < DELTA_PASSES; i += 1) {
          const from = calls.length;
          const t0 = performance.now();
          const result = await imapDeltaSync(ACCOUNT, 365);
          deltas.push(performance.now() - t0);
          expect(result.messages).toHaveLength(0);
          perPass = calls.length - from;
        }
        // The bridge is still this store's host.
        const known = await (await getDb()).select<{ folder_path: string; last_uid: number; uidvalidity: number | null }>(
          "SELECT folder_path, last_uid, uidvalidity FROM folder_sync_state WHERE account_id = $1",
          [ACCOUNT],
        );
        const call = (name: string, args: Record<string, unknown>) => last!.invoke(name, JSON.stringify({ config: peer.config, ...args }));
        const required: number[] = [];
        const minimal: number[] = [];
        for (let i = 0; i < DELTA_PASSES; i += 1) {
          let t0 = performance.now();
          await call("imap_list_folders", {});
          await call("imap_delta_check", { folders: known.map((k) => ({ folder: k.folder_path, last_uid: k.last_uid, uidvalidity: k.uidvalidity ?? 0 })) });
          for (const k of known) {
            const top = Array.from({ length: Math.min(200, k.last_uid) }, (_, j) => k.last_uid - j);
            if (top.length) await call("imap_fetch_flags", { folder: k.folder_path, uids: top });
          }
          required.push(performance.now() - t0);
          t0 = performance.now();
          for (const k of known) {
            await call("imap_get_folder_status", { folder: k.folder_path });
            await call("imap_fetch_new_uids", { folder: k.folder_path, sinceUid: k.last_uid });
          }
          minimal.push(performance.now() - t0);
        }
        const dm = median(deltas);
        print(
          `delta pass with nothing new on run A: ${dm.toFixed(1)} ms, ${perPass} host calls per pass; ` +
            `bare required calls ${median(required).toFixed(1)} ms, ours/bare ${(dm / median(required)).toFixed(2)}x (goal <= 3x); ` +
            `bare status + new UIDs ${median(minimal).toFixed(1)} ms, ours/bare ${(dm / median(minimal)).toFixed(2)}x`,
        );

        await last.close();
        last = undefined;
        // The changed passes expunge mail, so they come last, on the manager's store.
        const m = await managerRuns(host, peer, (managed) => changedDeltaPasses(managed, peer));
        const changed = m.after;
        const g = m.again;
        const spent = (x: Spread) => `p50 ${x.p50.toFixed(1)} ms, p95 ${x.p95.toFixed(1)} ms`;
        print(
          `manager, first pass of run A: ${s(m.first)}; ours/bare ${(m.first / median(bare)).toFixed(2)}x (goal <= 2x), ` +
            `ours/mbsync FSync no ${(m.first / median(loose)).toFixed(2)}x, FSync yes ${(m.first / median(durable)).toFixed(2)}x; ` +
            `pass/engine call ${(m.first / em).toFixed(2)}x (goal <= 1.05x)`,
        );
        print(
          `manager, pass with nothing new on run A (${g.passes} passes of each side taking turns on the manager's store): ` +
            `pass ${spent(g.manager)}, ${g.managerCalls} host calls; engine call ${spent(g.engine)}, ${g.engineCalls} host calls; ` +
            `bare required calls ${spent(g.required)}; bare status + new UIDs ${spent(g.minimal)}; ` +
            `pass/engine call ${(g.manager.p50 / g.engine.p50).toFixed(2)}x at p50, ${(g.manager.p95 / g.engine.p95).toFixed(2)}x at p95 (goal <= 1.25x), ` +
            `ours/bare required calls ${(g.manager.p50 / g.required.p50).toFixed(2)}x at p50, ${(g.manager.p95 / g.required.p95).toFixed(2)}x at p95 (goal <= 3x), ` +
            `ours/bare status + new UIDs ${(g.manager.p50 / g.minimal.p50).toFixed(2)}x at p50`,
        );
        print(
          `delta pass after ${MARKS} read marks and ${EXPUNGES} expunges on run A: ${changed.ours.toFixed(1)} ms; ` +
            `bare calls that learn the same ${changed.bare.toFixed(1)} ms, ours/bare ${(changed.ours / changed.bare).toFixed(2)}x; ` +
            `plain calls without modseqs ${changed.plain.toFixed(1)} ms, ours/plain ${(changed.ours / changed.plain).toFixed(2)}x`,
        );
      }
      await last?.close();
    }
  } finally {
    setSyncClockForTests();
    await Promise.all([peers.A.dovecot.stop(), peers.B.dovecot.stop()]);
  }
});
