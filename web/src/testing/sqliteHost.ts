/**
 * A stand-in for the native host on a real SQLite file, for the web application's data tests. It
 * speaks the host's database contract exactly: `db_execute_batch` binds each statement's values
 * by first occurrence of its placeholders, refuses a wrong value count, a statement that yields a
 * row or ends the transaction, and rolls the whole batch back with the host's error texts; the
 * SQL read service binds `$N` to the N-th value on a connection of its own. Secret wrapping and
 * the application-data files are small in-test versions of the host's services.
 */
import { createCipheriv, createDecipheriv, randomBytes } from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import Database from "better-sqlite3";
import { withSqlTextsInPlace, type DarivBridge } from "../host";

type Db = Database.Database;

export interface SqliteHostOptions {
  /** Data folder to use (kept unless `removeDataDir`); a fresh temporary one otherwise (removed by close). */
  dataDir?: string;
  /** Remove the given data folder on close as well. */
  removeDataDir?: boolean;
  /** The host connection's busy timeout; the real host waits 10 s. */
  busyTimeoutMs?: number;
  /** The key standing for the current user's secret-wrapping identity. */
  userKey?: Buffer;
}

export interface HostCall {
  name: string;
  args: Record<string, unknown>;
}

interface Placeholders {
  count: number;
  names: Array<string | null>; // by index - 1; null for an anonymous "?"
}

// The parameters SQLite would number for this text: named ones by first occurrence, "?" one
// each, "?NNN" at its number. Strings, quoted identifiers and comments are skipped.
export function placeholdersOf(sql: string): Placeholders {
  const names: Array<string | null> = [];
  const index = new Map<string, number>();
  let i = 0;
  while (i < sql.length) {
    const c = sql[i] as string;
    if (c === "'" || c === '"' || c === "`" || c === "[") {
      const close = c === "[" ? "]" : c;
      let j = i + 1;
      while (j < sql.length) {
        if (sql[j] === close) {
          if (close !== "]" && sql[j + 1] === close) j += 2;
          else break;
        } else j += 1;
      }
      i = j + 1;
    } else if (c === "-" && sql[i + 1] === "-") {
      const end = sql.indexOf("\n", i);
      i = end === -1 ? sql.length : end + 1;
    } else if (c === "/" && sql[i + 1] === "*") {
      const end = sql.indexOf("*/", i + 2);
      i = end === -1 ? sql.length : end + 2;
    } else if (c === "?") {
      let j = i + 1;
      while (j < sql.length && /[0-9]/.test(sql[j] as string)) j += 1;
      if (j > i + 1) {
        const n = Number(sql.slice(i + 1, j));
        while (names.length < n) names.push(null);
        names[n - 1] = sql.slice(i, j);
      } else names.push(null);
      i = j;
    } else if ((c === "$" || c === ":" || c === "@") && /[A-Za-z0-9_]/.test(sql[i + 1] ?? "")) {
      let j = i + 1;
      while (j < sql.length && /[A-Za-z0-9_]/.test(sql[j] as string)) j += 1;
      const name = sql.slice(i, j);
      if (!index.has(name)) {
        names.push(name);
        index.set(name, names.length);
      }
      i = j;
    } else i += 1;
  }
  return { count: names.length, names };
}

// Objects' keys are sorted, as in the host's JSON text of a record parameter.
function sortedJson(value: unknown): string {
  return JSON.stringify(value, (_k, v: unknown) =>
    v && typeof v === "object" && !Array.isArray(v)
      ? Object.fromEntries(Object.entries(v as Record<string, unknown>).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)))
      : v,
  );
}

/** One JSON value as the host binds it. */
function toSqlValue(value: unknown): unknown {
  if (value === null || value === undefined) return null;
  if (typeof value === "boolean") return value ? 1n : 0n;
  if (typeof value === "number") return Number.isInteger(value) && Number.isSafeInteger(value) ? BigInt(value) : value;
  if (typeof value === "string") return value;
  return sortedJson(value);
}

function utf8Prefix(text: string, maxBytes: number): string {
  const bytes = Buffer.from(text, "utf8");
  if (bytes.length <= maxBytes) return text;
  let end = maxBytes;
  while (end > 0 && ((bytes[end] as number) & 0xc0) === 0x80) end -= 1;
  return bytes.subarray(0, end).toString("utf8");
}

/**
 * What SQLite's parser makes of a statement's transaction control, as the host's authorizer sees
 * it: BEGIN, or COMMIT/END/ROLLBACK (one AutoCommit step in its program). Savepoints nest in the
 * batch's transaction and are neither. A statement that does not compile is neither.
 */
function transactionControl(db: Db, sql: string): "begins" | "ends" | null {
  // Only a text holding one of the words can be one; the parser is asked about those alone, as
  // compiling every statement twice would slow every data test.
  if (!/\b(BEGIN|COMMIT|END|ROLLBACK)\b/i.test(sql)) return null;
  let program: Array<{ opcode: string; p1: number }>;
  try {
    program = db.prepare(`EXPLAIN ${sql}`).all() as Array<{ opcode: string; p1: number }>;
  } catch {
    return null;
  }
  const step = program.find((op) => op.opcode === "AutoCommit");
  if (!step) return null;
  return step.p1 === 0 ? "begins" : "ends";
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function rowToJson(row: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(row)) {
    if (Buffer.isBuffer(v)) out[k] = [...v];
    else if (typeof v === "bigint") out[k] = Number(v);
    else out[k] = v;
  }
  return out;
}

export class SqliteHost implements DarivBridge {
  readonly dataDir: string;
  readonly dbPath: string;
  readonly calls: HostCall[] = [];
  userKey: Buffer;
  private readonly ownsDir: boolean;
  private host: Db;
  private reader: Db | null = null;
  private readonly totalChanges: Database.Statement;
  private readonly failures = new Map<string, string[]>();
  // The chains a batch of which failed: their later batches are refused, as the host does.
  private readonly failedChains = new Set<string>();
  private readonly hooks = new Map<string, (args: Record<string, unknown>) => void | Promise<void>>();
  private readonly requests = new Map<number, { args: Record<string, unknown>; body: Buffer | null }>();
  private lastRequest = 0;

  constructor(options: SqliteHostOptions = {}) {
    this.ownsDir = options.dataDir === undefined || options.removeDataDir === true;
    this.dataDir = options.dataDir ?? fs.mkdtempSync(path.join(os.tmpdir(), "dariv-web-"));
    this.dbPath = path.join(this.dataDir, "dariv.db");
    this.userKey = options.userKey ?? randomBytes(32);
    this.host = new Database(this.dbPath);
    this.host.pragma("journal_mode = WAL");
    this.host.pragma("synchronous = NORMAL");
    this.host.pragma(`busy_timeout = ${options.busyTimeoutMs ?? 10000}`);
    this.host.pragma("foreign_keys = OFF");
    this.totalChanges = this.host.prepare("SELECT total_changes() AS n").pluck();
  }

  /** A direct connection on the file, for assertions and fixtures; the caller closes it. */
  openDirect(): Db {
    const db = new Database(this.dbPath);
    db.pragma("foreign_keys = OFF");
    return db;
  }

  /** The next call of `name` rejects with `error` instead of running. */
  failNext(name: string, error: string): void {
    const queue = this.failures.get(name) ?? [];
    queue.push(error);
    this.failures.set(name, queue);
  }

  /** Runs before every call of `name` (for instance to change the file under a running flow). */
  before(name: string, hook: (args: Record<string, unknown>) => void | Promise<void>): void {
    this.hooks.set(name, hook);
  }

  count(name: string): number {
    return this.calls.filter((c) => c.name === name).length;
  }

  close(): void {
    this.reader?.close();
    this.host.close();
    if (this.ownsDir) fs.rmSync(this.dataDir, { recursive: true, force: true });
  }

  onEvent(): void {}

  async invoke(name: string, argsJson: string): Promise<unknown> {
    // A batch's shared statement texts are put back as the host does, so the calls recorded and
    // the hooks see every statement with its text.
    const sent = JSON.parse(argsJson) as Record<string, unknown>;
    const args = name === "db_execute_batch" ? withSqlTextsInPlace(sent) : sent;
    this.calls.push({ name, args });
    // Answers never arrive in the same turn, as over the real bridge.
    await new Promise((resolve) => setTimeout(resolve, 0));
    await this.hooks.get(name)?.(args);
    const chain = name === "db_execute_batch" && typeof args.chain === "string" ? args.chain : null;
    const failure = this.failures.get(name)?.shift();
    if (failure !== undefined) {
      if (chain !== null) this.failedChains.add(chain);
      throw failure;
    }
    switch (name) {
      case "db_execute_batch":
        if (chain === null) return this.executeBatch(args);
        if (this.failedChains.has(chain)) {
          const first = (args.statements as Array<{ sql?: unknown }> | undefined)?.[0]?.sql;
          throw `SQL error: an earlier batch of its chain failed — ${utf8Prefix(typeof first === "string" ? first : "", 100)}`;
        }
        try {
          return this.executeBatch(args);
        } catch (e) {
          this.failedChains.add(chain);
          throw e;
        }
      case "db_set_account_sentinel":
        fs.writeFileSync(`${this.dbPath}.acctcount`, String(Math.max(0, Number(args.count))));
        return null;
      case "dpapi_protect":
        return this.protect(String(args.plaintextB64));
      case "dpapi_unprotect":
        return this.unprotect(String(args.ciphertextB64));
      default:
        if (name.startsWith("plugin:sql|")) return this.sql(name.slice("plugin:sql|".length), args);
        if (name.startsWith("plugin:fs|")) return this.files(name.slice("plugin:fs|".length), args);
        if (name.startsWith("plugin:http|")) return this.http(name.slice("plugin:http|".length), args);
        throw `unknown command ${name}`;
    }
  }

  private executeBatch(args: Record<string, unknown>): { rows_affected: number; elapsed_ms: number } {
    const statements = args.statements;
    if (!Array.isArray(statements)) throw "command db_execute_batch missing required key statements";
    for (const s of statements as Array<Record<string, unknown>>) {
      if (typeof s?.sql !== "string" || !Array.isArray(s.params))
        throw "invalid args `statements` for command `db_execute_batch`: BatchStatement needs sql and params";
    }
    const t0 = Date.now();
    // Refused before anything runs, as the host does.
    for (const s of statements as Array<{ sql: string }>) {
      const control = transactionControl(this.host, s.sql);
      if (control === "begins")
        throw `SQL error: a batch statement may not begin a transaction: the batch runs in its own — ${utf8Prefix(s.sql, 100)}`;
      if (control === "ends")
        throw `SQL error: a batch statement may not end the batch's transaction — ${utf8Prefix(s.sql, 100)}`;
    }
    try {
      this.host.exec("BEGIN TRANSACTION");
    } catch (e) {
      throw `BEGIN failed: ${message(e)}`;
    }
    let rows = 0;
    for (const s of statements as Array<{ sql: string; params: unknown[] }>) {
      const failure = this.runStatement(s.sql, s.params, (n) => (rows += n));
      if (failure !== null) {
        if (this.host.inTransaction) this.host.exec("ROLLBACK");
        throw `SQL error: ${failure} — ${utf8Prefix(s.sql, 100)}`;
      }
    }
    try {
      this.host.exec("COMMIT");
    } catch (e) {
      if (this.host.inTransaction) this.host.exec("ROLLBACK");
      throw `COMMIT failed: ${message(e)}`;
    }
    if (statements.length > 4) this.host.pragma("wal_checkpoint(PASSIVE)");
    return { rows_affected: rows, elapsed_ms: Date.now() - t0 };
  }

  private runStatement(sql: string, params: unknown[], addRows: (n: number) => void): string | null {
    let stmt: Database.Statement;
    try {
      stmt = this.host.prepare(sql);
    } catch (e) {
      const text = message(e);
      return text.includes("more than one statement") ? "multiple statements in one text" : text;
    }
    const { count, names } = placeholdersOf(sql);
    if (count !== params.length)
      return `statement has ${count} parameter(s) but ${params.length} value(s) were given`;
    const bound: Record<string, unknown> = {};
    for (let i = 1; i <= count; i += 1) {
      const name = names[i - 1] ?? null;
      if (name !== `$${i}`)
        return `parameter ${i} is ${name ?? "?"}, expected $${i} (placeholders must first appear in ascending order)`;
      bound[String(i)] = toSqlValue(params[i - 1]);
    }
    try {
      const before = this.totalChanges.get() as number;
      if (stmt.reader) {
        const row = count > 0 ? stmt.get(bound) : stmt.get();
        if (row !== undefined) return "statement returned rows";
      } else {
        const result = count > 0 ? stmt.run(bound) : stmt.run();
        if ((this.totalChanges.get() as number) !== before) addRows(result.changes);
      }
    } catch (e) {
      return message(e);
    }
    return null;
  }

  private readConnection(): Db {
    if (!this.reader) {
      this.reader = new Database(this.dbPath, { fileMustExist: true });
      this.reader.pragma("busy_timeout = 30000");
      // better-sqlite3 turns enforcement on by default; SQLite itself, and the host, do not.
      this.reader.pragma("foreign_keys = OFF");
    }
    return this.reader;
  }

  private sql(command: string, args: Record<string, unknown>): unknown {
    if (!["load", "select", "execute", "close"].includes(command)) throw `unknown sql command ${command}`;
    if (command === "close") {
      this.reader?.close();
      this.reader = null;
      return true;
    }
    if (args.db !== "sqlite:dariv.db") throw "only sqlite:dariv.db can be loaded";
    if (command === "load") return "sqlite:dariv.db";
    if (typeof args.query !== "string") throw "missing the query text";
    const values = args.values ?? [];
    if (!Array.isArray(values)) throw "values must be a list";
    const db = this.readConnection();
    let stmt: Database.Statement;
    try {
      stmt = db.prepare(args.query);
    } catch (e) {
      const text = message(e);
      throw text.includes("more than one statement") ? "multiple statements in one text" : text;
    }
    const { names } = placeholdersOf(args.query);
    const named: Record<string, unknown> = {};
    const positional: unknown[] = [];
    for (const [i, name] of names.entries()) {
      let n = i + 1;
      if (name !== null) {
        if (!/^\$[0-9]+$/.test(name)) throw `unsupported placeholder ${name} (use $1, $2, …)`;
        n = Number(name.slice(1));
      }
      if (n === 0 || n > values.length) throw `no value for placeholder ${name ?? `?${i + 1}`}`;
      if (name === null) positional.push(toSqlValue(values[n - 1]));
      else named[name.slice(1)] = toSqlValue(values[n - 1]);
    }
    const binding = names.length === 0 ? [] : names.every((n) => n !== null) ? [named] : positional;
    try {
      if (command === "select") {
        if (!stmt.reader) {
          stmt.run(...binding);
          return [];
        }
        return (stmt.all(...binding) as Array<Record<string, unknown>>).map(rowToJson);
      }
      const totalBefore = db.prepare("SELECT total_changes() AS n").pluck().get() as number;
      if (stmt.reader) {
        stmt.all(...binding);
        return [0, 0];
      }
      const result = stmt.run(...binding);
      const changed = (db.prepare("SELECT total_changes() AS n").pluck().get() as number) !== totalBefore;
      return changed ? [result.changes, Number(result.lastInsertRowid)] : [0, 0];
    } catch (e) {
      throw message(e);
    }
  }

  // Secret wrapping: AES-256-GCM under a key that stands for the current user; a blob wrapped
  // for another user fails as the host's unwrapping does.
  private protect(plaintextB64: string): string {
    if (!/^[A-Za-z0-9+/]*={0,2}$/.test(plaintextB64)) throw "decode plaintext: Invalid symbol";
    const iv = randomBytes(12);
    const cipher = createCipheriv("aes-256-gcm", this.userKey, iv);
    const ct = Buffer.concat([cipher.update(Buffer.from(plaintextB64, "base64")), cipher.final()]);
    return Buffer.concat([iv, ct, cipher.getAuthTag()]).toString("base64");
  }

  private unprotect(ciphertextB64: string): string {
    if (!/^[A-Za-z0-9+/]*={0,2}$/.test(ciphertextB64)) throw "decode ciphertext: Invalid symbol";
    const blob = Buffer.from(ciphertextB64, "base64");
    try {
      const decipher = createDecipheriv("aes-256-gcm", this.userKey, blob.subarray(0, 12));
      decipher.setAuthTag(blob.subarray(blob.length - 16));
      return Buffer.concat([decipher.update(blob.subarray(12, blob.length - 16)), decipher.final()]).toString("base64");
    } catch {
      throw "CryptUnprotectData: the blob was not protected for this user";
    }
  }

  /**
   * The host's HTTP requests, made from Node: enough for code that asks a local test service
   * through the host. The body comes in one piece; the host's timeouts are not imitated.
   */
  private async http(command: string, args: Record<string, unknown>): Promise<unknown> {
    const rid = Number(args.rid);
    switch (command) {
      case "fetch": {
        const id = ++this.lastRequest;
        this.requests.set(id, { args, body: null });
        return id;
      }
      case "fetch_send": {
        const request = this.requests.get(rid);
        if (!request) throw `unknown request ${rid}`;
        const { method, url, headers, body } = request.args as { method: string; url: string; headers: Array<[string, string]>; body: string | null };
        // Node's own client, not its fetch: a test's faked clock throws fetch's timers off.
        const answer = await new Promise<{ head: unknown; body: Buffer }>((resolve, reject) => {
          const client = url.startsWith("https:") ? https : http;
          const req = client.request(url, { method, headers: Object.fromEntries(headers) }, (res) => {
            const chunks: Buffer[] = [];
            res.on("data", (c: Buffer) => chunks.push(c));
            res.on("error", reject);
            res.on("end", () => {
              const pairs: Array<[string, string]> = [];
              for (let i = 0; i + 1 < res.rawHeaders.length; i += 2) pairs.push([res.rawHeaders[i]!.toLowerCase(), res.rawHeaders[i + 1]!]);
              resolve({ head: { status: res.statusCode ?? 0, statusText: res.statusMessage ?? "", url, headers: pairs }, body: Buffer.concat(chunks) });
            });
          });
          req.on("error", reject);
          req.end(body === null ? undefined : Buffer.from(body, "base64"));
        }).catch((e: unknown) => {
          this.requests.delete(rid);
          throw `error sending request for url (${url}): ${String(e)}`;
        });
        request.body = answer.body;
        return answer.head;
      }
      case "fetch_read_body": {
        const request = this.requests.get(rid);
        if (!request?.body) return null;
        const piece = request.body.length > 0 ? { data: request.body.toString("base64") } : null;
        request.body = Buffer.alloc(0);
        return piece;
      }
      case "fetch_cancel":
        this.requests.delete(rid);
        return null;
      default:
        throw `unknown command plugin:http|${command}`;
    }
  }

  private files(command: string, args: Record<string, unknown>): unknown {
    const rel = String(args.path ?? "");
    if (path.isAbsolute(rel) || rel.split(/[\\/]/).includes("..")) throw `path not allowed: ${rel}`;
    // Only the data folder is kept here; the host resolves every other base folder too.
    if (args.baseDir !== "appData") throw `unsupported base folder in the stand-in: ${String(args.baseDir)}`;
    const full = path.join(this.dataDir, rel);
    const options = args;
    try {
      switch (command) {
        case "exists":
          return fs.existsSync(full);
        case "read_text_file":
          return fs.readFileSync(full, "utf8");
        case "read_file":
          return fs.readFileSync(full).toString("base64");
        case "write_text_file":
          fs.writeFileSync(full, String(args.data), { flag: options.createNew ? "wx" : "w" });
          return null;
        case "remove":
          fs.rmSync(full);
          return null;
        case "mkdir":
          fs.mkdirSync(full, { recursive: Boolean(options.recursive) });
          return null;
        default:
          throw new Error(`unknown fs command ${command}`);
      }
    } catch (e) {
      const err = e as NodeJS.ErrnoException;
      if (err.code === "EEXIST") throw `cannot create ${full}: File exists`;
      throw message(e);
    }
  }
}
