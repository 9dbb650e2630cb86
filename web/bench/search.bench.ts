/**
 * The message search against SQLite itself, in the same run, on one generated store: 100,000
 * messages in 30,000 threads over two accounts, their words drawn Zipf-distributed from a Swedish
 * and English vocabulary.
 *
 * - searches: `searchMessages` with an account through the web layer and the real host for a rare
 *   word, a common word, two words and an operator-only query, p50 and p95; against each one's core
 *   statement in Debian's `sqlite3` shell on the same file: the bare `MATCH … ORDER BY rank
 *   LIMIT 200` for free text, the statement the operator-only search sent for the last.
 * - rebuild: `rebuildSearchIndexIfStale` filling the emptied index of the 100,000 messages through
 *   the host; against the same rebuild in the shell on a copy of the same file.
 *
 * Prints each figure as a ratio of ours to the shell's.
 */
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { expect, it, vi } from "vitest";
import { batchExecute } from "../src/core/db/batchExecute";
import { resetDbForTests } from "../src/core/db/database";
import { searchMessages } from "../src/core/search/hybridSearch";
import { buildFtsMatchQuery } from "../src/core/search/searchQuery";
import { rebuildSearchIndexIfStale } from "../src/core/search/rebuildSearchIndex";
import { setBridgeForTests } from "../src/host";
import { migratedTemplateFile } from "../src/testing/harness";
import { HostdBridge, hostdPath } from "../src/testing/hostdBridge";
import { seededRandom } from "../src/testing/seededRandom";
import { quantile } from "./figures";
import { openGeneratorDatabase, shellTimes, suspendSearchIndex } from "./peerDatabase";

const RUNS = Number(process.env.DARIV_BENCH_SEARCH_RUNS ?? 30);
const REBUILD_ROUNDS = Number(process.env.DARIV_BENCH_ROUNDS ?? 2);
const MESSAGES = 100_000;
const THREADS = 30_000;
const BASE = Date.parse("2024-06-01T00:00:00Z");
const DAY = 86_400_000;

const median = (xs: number[]) => quantile(xs, 0.5);

// ---------------------------------------------------------------------------------------------
// The corpus


const SWEDISH =
  "och att det som en på är av för med till den har de inte om ett han men var jag sig från vi så kan man när år säger hon under också efter eller nu sin där vid mot ska skulle kommer ut får finns vara hade alla andra mycket än här då sedan över bara in blir upp även vad två vill ha många hur mer går kronor detta nya procent utan något allt första fick måste mellan blev dag någon några stora möte faktura offert projekt rapport budget leverans kund avtal beställning kvartal ekonomi lön semester planering agenda protokoll förslag bilaga påminnelse betalning konto order ärende support uppdatering inbjudan tack hälsningar vecka fredag måndag styrelse granskning siffror prognos resultat försäljning marknad kontor personal rekrytering utbildning";
const ENGLISH =
  "the of and to in is you that it he was for on are as with his they at be this have from or one had by word but not what all were we when your can said there use an each which she do how their if will up other about out many then them these so some her would make like him into time has look two more write go see number no way could people my than first water been call who its now find long down day did get come made may part meeting invoice quote project report budget delivery customer contract order quarter finance salary holiday schedule agenda minutes proposal attachment reminder payment account ticket update invitation thanks regards week friday monday board review figures forecast results sales market office staff hiring training";
const SYLLABLES = "kvar tals pro jekt bok för ings lev er ans da ta bas net work mark nad sam ar be te stra tegi lag ring kon tor sy stem plan ering port al vik tor mo dul fak tur rap".split(" ");

/** Common words of both languages alternating, then a long tail of made-up compounds. */
function vocabulary(size: number): string[] {
  const sv = SWEDISH.split(" ");
  const en = ENGLISH.split(" ");
  const words: string[] = [];
  const seen = new Set<string>();
  const add = (w: string) => {
    if (w && !seen.has(w)) {
      seen.add(w);
      words.push(w);
    }
  };
  for (let i = 0; i < Math.max(sv.length, en.length); i += 1) {
    add(sv[i] ?? "");
    add(en[i] ?? "");
  }
  const random = seededRandom(7);
  while (words.length < size) {
    const parts = 2 + Math.floor(random() * 3);
    let w = "";
    for (let p = 0; p < parts; p += 1) w += SYLLABLES[Math.floor(random() * SYLLABLES.length)];
    add(w);
  }
  return words;
}

function zipfSampler(size: number, s: number, random: () => number): () => number {
  const cumulative = new Float64Array(size);
  let total = 0;
  for (let r = 0; r < size; r += 1) {
    total += 1 / (r + 1) ** s;
    cumulative[r] = total;
  }
  return () => {
    const x = random() * total;
    let lo = 0;
    let hi = size - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if ((cumulative[mid] as number) < x) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
}

interface Corpus {
  dir: string;
  file: string;
  rare: string;
  common: string;
  pair: string;
}

function dataDirWith(file: string): string {
  const dir = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "dariv-bench-search-")), "data");
  fs.mkdirSync(dir);
  fs.copyFileSync(file, path.join(dir, "dariv.db"));
  return dir;
}

/**
 * The store, written straight to a copy of the migrated schema with the index triggers set aside,
 * so it starts as a migration leaves it: messages present, index empty, the rebuild flag set.
 */
async function corpus(): Promise<Corpus> {
  const words = vocabulary(20_000);
  const random = seededRandom(42);
  const word = zipfSampler(words.length, 1.05, random);
  const text = (n: number) => Array.from({ length: n }, () => words[word()]).join(" ");
  const senders = Array.from({ length: 2000 }, (_, i) =>
    i % 50 === 0 ? { address: `ekonomi${i}@firma.se`, name: "Ekonomi" } : { address: `person${i}@example${i % 40}.se`, name: `Person ${i}` },
  );

  const dir = dataDirWith(await migratedTemplateFile());
  const file = path.join(dir, "dariv.db");
  const db = openGeneratorDatabase(file);
  try {
    const restoreSearchIndex = suspendSearchIndex(db);
    db.exec("INSERT INTO messages_fts(messages_fts) VALUES('delete-all')");
    const thread = db.prepare(
      "INSERT INTO threads (id, account_id, subject, snippet, last_message_at, message_count, is_read) VALUES (?, ?, ?, ?, ?, ?, ?)",
    );
    const message = db.prepare(
      `INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, subject, snippet, body_text, date, is_read, is_starred)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    );
    const attachment = db.prepare("INSERT INTO attachments (id, message_id, account_id, filename, is_inline) VALUES (?, ?, ?, ?, ?)");
    db.transaction(() => {
      const subjects: string[] = [];
      const counts = new Array<number>(THREADS).fill(0);
      const last = new Array<number>(THREADS).fill(0);
      for (let n = 0; n < MESSAGES; n += 1) {
        // Every thread gets one message first, the rest fall on threads at random.
        const t = n < THREADS ? n : Math.floor(random() * THREADS);
        const account = t % 10 < 7 ? "acct-a" : "acct-b";
        subjects[t] ??= text(3 + Math.floor(random() * 5));
        const sender = senders[Math.floor(random() * senders.length)] as { address: string; name: string };
        const body = text(40 + Math.floor(random() * 80));
        const date = BASE - Math.floor(random() * 1000 * DAY);
        const read = random() < 0.8 ? 1 : 0;
        message.run(
          `m${n}`, account, `t${t}`, sender.address, sender.name, `me@${account}.example`,
          counts[t] === 0 ? subjects[t] : `Re: ${subjects[t]}`, body.slice(0, 120), body, date, read, random() < 0.05 ? 1 : 0,
        );
        if (random() < 0.12) attachment.run(`a${n}`, `m${n}`, account, `file${n}.pdf`, random() < 0.25 ? 1 : 0);
        counts[t] = (counts[t] as number) + 1;
        last[t] = Math.max(last[t] as number, date);
      }
      for (let t = 0; t < THREADS; t += 1) {
        thread.run(`t${t}`, t % 10 < 7 ? "acct-a" : "acct-b", subjects[t], null, last[t], counts[t], 1);
      }
    })();
    restoreSearchIndex();
    db.exec("UPDATE fts_rebuild_flag SET pending = 1 WHERE id = 1");
    db.pragma("wal_checkpoint(TRUNCATE)");
  } finally {
    db.close();
  }
  // A rare word is one of the tail's that occurs a few dozen times; a common one is among the first.
  return { dir, file, rare: words[12_000] as string, common: words[0] as string, pair: `${words[110]} ${words[121]}` };
}

// ---------------------------------------------------------------------------------------------
// The shell

const SHELL_SETUP = [
  "PRAGMA synchronous = NORMAL;",
  "PRAGMA cache_size = -262144;",
  "PRAGMA temp_store = MEMORY;",
  "PRAGMA mmap_size = 1073741824;",
];

// ---------------------------------------------------------------------------------------------

it("searches and rebuilds the index through the web layer and the host, against the sqlite3 shell", async () => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  const binary = hostdPath();
  expect(binary, "set DARIV_HOSTD to a built dariv-hostd").not.toBeNull();

  const store = await corpus();
  // The store as the generator left it, before the host touches it: the shell's rebuilds start here.
  const pristine = dataDirWith(store.file);
  const host = new HostdBridge(binary as string, store.dir);
  try {
    setBridgeForTests(host);
    resetDbForTests();

    // Rebuild: ours through the host (the first round is the one a real start would see), the
    // shell's on a copy of the file that still has the emptied index.
    const ours: number[] = [];
    const theirs: number[] = [];
    for (let r = 0; r < REBUILD_ROUNDS; r += 1) {
      const shellDir = dataDirWith(path.join(pristine, "dariv.db"));
      try {
        const shellFile = path.join(shellDir, "dariv.db");
        theirs.push(
          shellTimes(shellFile, [{ query: "INSERT INTO messages_fts(messages_fts) VALUES('rebuild')" }, { query: "UPDATE fts_rebuild_flag SET pending = 0 WHERE id = 1" }], 1, { setup: SHELL_SETUP, warmups: 0 })[0] as number,
        );
      } finally {
        fs.rmSync(path.dirname(shellDir), { recursive: true, force: true });
      }
      if (r > 0) await batchExecute([{ sql: "UPDATE fts_rebuild_flag SET pending = 1 WHERE id = 1", params: [] }]);
      const t0 = performance.now();
      await rebuildSearchIndexIfStale();
      ours.push(performance.now() - t0);
    }
    const [o, t] = [median(ours), median(theirs)];
    process.stdout.write(
      `search: rebuild the index of ${MESSAGES} messages: web layer + dariv-hostd ${o.toFixed(0)} ms, sqlite3 shell ${t.toFixed(0)} ms, ` +
        `ratio ${(o / t).toFixed(2)}x (goal: within 1.2x)\n`,
    );

    const queries: Array<{ name: string; query: string }> = [
      { name: `rare word "${store.rare}"`, query: store.rare },
      { name: `common word "${store.common}"`, query: store.common },
      { name: `two words "${store.pair}"`, query: store.pair },
      { name: 'operator-only "bilaga från ekonomi"', query: "bilaga från ekonomi" },
    ];
    for (const { name, query } of queries) {
      for (let i = 0; i < 3; i += 1) await searchMessages(query, "acct-a");
      const mark = host.calls.length;
      const ourTimes: number[] = [];
      let hits = 0;
      for (let i = 0; i < RUNS; i += 1) {
        const t0 = performance.now();
        hits = (await searchMessages(query, "acct-a")).length;
        ourTimes.push(performance.now() - t0);
      }
      const match = buildFtsMatchQuery(query);
      const sent = host.calls.slice(mark).find((c) => c.name === "plugin:sql|select")?.args as { query: string; values: unknown[] };
      const shell =
        query === "bilaga från ekonomi"
          ? shellTimes(store.file, [sent], RUNS, { setup: SHELL_SETUP })
          : shellTimes(store.file, [{ query: "SELECT rowid FROM messages_fts WHERE messages_fts MATCH $1 ORDER BY rank LIMIT 200", values: [match] }], RUNS, { setup: SHELL_SETUP });
      const [o50, o95, t50, t95] = [quantile(ourTimes, 0.5), quantile(ourTimes, 0.95), quantile(shell, 0.5), quantile(shell, 0.95)];
      process.stdout.write(
        `search: searchMessages ${name} (${hits} hits) on ${MESSAGES} messages: web layer + dariv-hostd p50 ${o50.toFixed(1)} ms p95 ${o95.toFixed(1)} ms, ` +
          `sqlite3 shell p50 ${t50.toFixed(1)} ms p95 ${t95.toFixed(1)} ms, ratio p50 ${(o50 / t50).toFixed(2)}x p95 ${(o95 / t95).toFixed(2)}x (goal: within 3x)\n`,
      );
    }
  } finally {
    await host.close();
    fs.rmSync(path.dirname(pristine), { recursive: true, force: true });
  }
});
