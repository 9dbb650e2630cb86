import { execFileSync, spawn, type ChildProcessByStdio } from "node:child_process";
import path from "node:path";
import type { Readable, Writable } from "node:stream";
import Database from "better-sqlite3";
import { migratedDataDir } from "../src/testing/dbPeers";
import { seededRandom } from "../src/testing/seededRandom";

/**
 * The benchmarks' peer: better-sqlite3 on a database file with the settings the web application
 * gives its own connection, so the two sides differ only in the road the statements take.
 */
export function openPeerDatabase(file: string): Database.Database {
  const db = new Database(file);
  db.pragma("journal_mode = WAL");
  db.pragma("synchronous = NORMAL");
  db.pragma("cache_size = -262144");
  db.pragma("foreign_keys = OFF");
  return db;
}

/** A generator's connection to a copy of the migrated schema: no journal waits, no key checks. */
export function openGeneratorDatabase(file: string): Database.Database {
  const db = new Database(file);
  db.pragma("journal_mode = WAL");
  db.pragma("synchronous = OFF");
  db.pragma("foreign_keys = OFF");
  return db;
}

/**
 * Drops the triggers that feed the full-text index, so bulk inserts stay fast; the answer puts
 * them back (for the host's later writes).
 */
export function suspendSearchIndex(db: Database.Database): () => void {
  const triggers = db
    .prepare("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'messages' AND sql LIKE '%messages_fts%'")
    .all() as Array<{ name: string; sql: string }>;
  for (const t of triggers) db.exec(`DROP TRIGGER ${t.name}`);
  return () => {
    for (const t of triggers) db.exec(t.sql);
  };
}

/** A value as an SQL literal for the sqlite3 shell's `.parameter set`. */
export function sqlLiteral(value: unknown): string {
  if (value === null || value === undefined) return "NULL";
  if (typeof value === "number") return String(value);
  if (typeof value === "boolean") return value ? "1" : "0";
  return `'${String(value).replace(/'/g, "''")}'`;
}

export interface ShellStatement {
  query: string;
  values?: readonly unknown[];
}

/**
 * The other peer: the statements in the sqlite3 shell on the same file, `runs` times after
 * `warmups` untimed runs; the shell's own timer summed over the statements of each run, in ms.
 * `setup` lines (dot commands, PRAGMAs) run first, untimed.
 */
export function shellTimes(
  file: string,
  statements: readonly ShellStatement[],
  runs: number,
  { setup = [], warmups = 3 }: { setup?: readonly string[]; warmups?: number } = {},
): number[] {
  const lines = [".output /dev/null", ...setup];
  const oneRun: string[] = [];
  for (const s of statements) {
    // The shell binds by name: each statement's values are set just before it.
    oneRun.push(".parameter clear", ...(s.values ?? []).map((v, i) => `.parameter set $${i + 1} ${sqlLiteral(v)}`));
    oneRun.push(`${s.query.replace(/\s+/g, " ").trim()};`);
  }
  // Appended line by line: a spread of tens of thousands of statements overflows the call stack.
  const append = () => {
    for (const line of oneRun) lines.push(line);
  };
  for (let i = 0; i < warmups; i += 1) append();
  lines.push(".timer on");
  for (let i = 0; i < runs; i += 1) append();
  const out = execFileSync("sqlite3", [file], { input: `${lines.join("\n")}\n`, encoding: "utf8", maxBuffer: 64 << 20 });
  const each = [...out.matchAll(/Run Time: real ([0-9.]+)/g)].map((m) => Number(m[1]) * 1000);
  if (each.length !== runs * statements.length) throw new Error(`sqlite3 printed ${each.length} timings for ${runs} runs`);
  return Array.from({ length: runs }, (_, r) =>
    each.slice(r * statements.length, (r + 1) * statements.length).reduce((a, b) => a + b, 0),
  );
}

/** One run of statements in a `ShellSession`, in ms. */
export interface ShellRun {
  /** from the first statement's line sent until the shell has printed its last row, summed over the statements */
  wall: number;
  /** the shell's own timer summed over the statements (whole milliseconds) */
  own: number;
}

/**
 * The sqlite3 shell kept open on a file, for runs interleaved with ours: a peer started anew for
 * each batch of runs reads a cold file, and one that runs after ours meets another load on a shared
 * machine and another state of the file (a checkpoint the host started may have ended meanwhile).
 *
 * Each statement's values are set before its timed part, untimed. The timed part is the statement
 * line until the shell has printed every row (into /dev/null) and said so on its output, timed here
 * with a clock finer than the shell's own timer, which counts whole milliseconds: a run of two or
 * three milliseconds would be rounded by a third either way.
 */
export class ShellSession {
  private readonly proc: ChildProcessByStdio<Writable, Readable, null>;
  private pending = "";
  private waiter: { resolve: (out: string) => void; reject: (e: Error) => void } | null = null;
  /** Settles once the setup lines have run. */
  readonly ready: Promise<string>;

  constructor(file: string, setup: readonly string[] = []) {
    // Line-buffered output: the shell's own buffer would hold a run's end mark back until it fills.
    this.proc = spawn("stdbuf", ["-oL", "sqlite3", file], { stdio: ["pipe", "pipe", "inherit"] });
    this.proc.stdout.setEncoding("utf8");
    this.proc.stdout.on("data", (chunk: string) => {
      this.pending += chunk;
      const end = this.pending.indexOf(`${ShellSession.MARK}\n`);
      if (end < 0 || !this.waiter) return;
      const out = this.pending.slice(0, end);
      this.pending = this.pending.slice(end + ShellSession.MARK.length + 1);
      const waiter = this.waiter;
      this.waiter = null;
      waiter.resolve(out);
    });
    this.proc.on("exit", (code) => this.waiter?.reject(new Error(`sqlite3 exited (${code})`)));
    this.ready = this.send([".timer on", ...setup]);
  }

  private static readonly MARK = "@@ran";

  private send(lines: readonly string[]): Promise<string> {
    return new Promise((resolve, reject) => {
      this.waiter = { resolve, reject };
      this.proc.stdin.write(`${[...lines, `.print ${ShellSession.MARK}`].join("\n")}\n`);
    });
  }

  /** Runs the statements one after another, each with its values. */
  async run(statements: readonly ShellStatement[]): Promise<ShellRun> {
    let wall = 0;
    let own = 0;
    for (const s of statements) {
      await this.send([".parameter clear", ...(s.values ?? []).map((v, i) => `.parameter set $${i + 1} ${sqlLiteral(v)}`)]);
      const t0 = performance.now();
      const out = await this.send([".once /dev/null", `${s.query.replace(/\s+/g, " ").trim()};`]);
      wall += performance.now() - t0;
      const timer = /Run Time: real ([0-9.]+)/.exec(out);
      if (!timer) throw new Error(`sqlite3 printed no timing: ${out.slice(0, 200)}`);
      own += Number(timer[1]) * 1000;
    }
    return { wall, own };
  }

  close(): void {
    this.proc.removeAllListeners("exit");
    this.proc.stdin.end();
  }
}

/** `INSERT INTO messages` with the columns `insertGeneratedMessages` fills. */
export const GENERATED_MESSAGE_INSERT = `INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, subject, snippet, date, is_read, is_starred)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)`;

export interface GeneratedThread {
  /** Thread number: gives the id "t{n}" and picks the senders. */
  t: number;
  account: string;
  /** The account's own address: every seventh thread has one reply from it. */
  own: string;
  count: number;
  /** Date of the newest message; earlier ones are a minute apart. */
  last: number;
  subject: string;
  read: number;
  /** The To field of a message, by whether the account sent it. */
  to: (fromOwn: boolean) => string;
}

/**
 * The messages of one generated thread, senders spread over 20,000 people at 50 domains; ids
 * "m{n}" from `first` on. Returns the next free message number.
 */
export function insertGeneratedMessages(message: Database.Statement, first: number, g: GeneratedThread): number {
  let n = first;
  for (let j = 0; j < g.count; j += 1) {
    const fromOwn = j === g.count - 2 && g.t % 7 === 0;
    const sender = (g.t * 7 + j * 13) % 20_000;
    message.run(
      `m${n}`, g.account, `t${g.t}`, fromOwn ? g.own : `person${sender}@example${sender % 50}.org`,
      fromOwn ? "Me" : `Person ${sender}`, g.to(fromOwn), g.subject, `Snippet ${g.t}-${j}`,
      g.last - (g.count - 1 - j) * 60_000, g.read,
    );
    n += 1;
  }
  return n;
}

/**
 * A data folder holding a copy of the migrated schema with `fill` run on it in one transaction,
 * written before any host opens it; its write-ahead log folded in, so a host starts on a settled
 * file. By default on a generator's connection with the full-text triggers suspended meanwhile.
 */
export async function generatedStore(
  fill: (db: Database.Database) => void,
  { open = openGeneratorDatabase, keepSearchIndex = false }: { open?: (file: string) => Database.Database; keepSearchIndex?: boolean } = {},
): Promise<string> {
  const dir = await migratedDataDir();
  const db = open(path.join(dir, "dariv.db"));
  try {
    const restoreSearchIndex = keepSearchIndex ? () => undefined : suspendSearchIndex(db);
    db.transaction(() => fill(db))();
    restoreSearchIndex();
    db.pragma("wal_checkpoint(TRUNCATE)");
  } finally {
    db.close();
  }
  return dir;
}

export interface InboxThreads {
  account: string;
  own: string;
  threads: number;
  seed: number;
  subject: (t: number) => string;
  /** Whether a thread is read, from the same random stream, drawn after its message count. */
  read?: (random: () => number) => number;
  starred?: (t: number) => number;
  attachments?: (t: number) => number;
}

/** A store of inbox threads only, as `insertInboxThreads` writes them. */
export const generatedInbox = (g: InboxThreads): Promise<string> => generatedStore((db) => insertInboxThreads(db, g));

/**
 * Inbox threads "t0"… of one account, a minute apart, one to five generated messages each,
 * written by `insertGeneratedMessages`.
 */
export function insertInboxThreads(db: Database.Database, g: InboxThreads): void {
  const thread = db.prepare(
    `INSERT INTO threads (id, account_id, subject, snippet, last_message_at, message_count, is_read, is_starred, has_attachments, is_pinned, is_snoozed, snooze_until, snooze_returned_at)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, NULL, NULL)`,
  );
  const label = db.prepare("INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES (?, ?, 'INBOX')");
  const message = db.prepare(GENERATED_MESSAGE_INSERT);
  const random = seededRandom(g.seed);
  const { account, own } = g;
  let n = 0;
  for (let t = 0; t < g.threads; t += 1) {
    const last = 1_700_000_000_000 + t * 60_000;
    const count = 1 + Math.floor(random() * 5);
    const read = g.read ? g.read(random) : 1;
    const subject = g.subject(t);
    thread.run(`t${t}`, account, subject, `Snippet ${t}`, last, count, read, g.starred?.(t) ?? 0, g.attachments?.(t) ?? 0);
    label.run(account, `t${t}`);
    n = insertGeneratedMessages(message, n, { t, account, own, count, last, subject, read, to: () => own });
  }
}

/** File extensions and MIME types of the generated attachments, taken in turn. */
export const ATTACHMENT_KINDS = [
  ["pdf", "application/pdf"],
  ["png", "image/png"],
  ["xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"],
  ["docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"],
  ["zip", "application/zip"],
] as const;
