import { describe, expect, it } from "vitest";
import { captureConsole, newWindow, useSqliteHost } from "../../testing/harness";
import { batchExecute } from "./batchExecute";
import {
  boolToInt,
  buildDynamicUpdate,
  createBatch,
  createWritePipeline,
  existsBy,
  getDb,
  prewarmForTests,
  selectFirstBy,
  serializeWrite,
  withTransaction,
} from "./database";

const host = useSqliteHost();
const log = captureConsole();

async function makeTable(): Promise<void> {
  await batchExecute([{ sql: "CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT, n INTEGER)", params: [] }]);
}

async function rows(): Promise<Array<{ k: string; v: string | null }>> {
  const db = await getDb();
  return db.select("SELECT k, v FROM kv ORDER BY rowid");
}

const batchCalls = () => host().count("db_execute_batch");

describe("the batch road", () => {
  it("binds values by first occurrence, so a repeated placeholder takes one value", async () => {
    await makeTable();
    const db = await getDb();
    const upsert = "INSERT INTO kv (k, v) VALUES ($1, $2) ON CONFLICT(k) DO UPDATE SET v = $2";
    await db.execute(upsert, ["a", "one"]);
    await db.execute(upsert, ["a", "two"]);
    expect(await rows()).toEqual([{ k: "a", v: "two" }]);
  });

  it.each<[string, string, unknown[], RegExp]>([
    ["too few values", "INSERT INTO kv (k, v) VALUES ($1, $2)", ["x"], /^SQL error: statement has 2 parameter\(s\) but 1 value\(s\) were given — INSERT/],
    ["too many values", "INSERT INTO kv (k) VALUES ($1)", ["x", "y"], /^SQL error: statement has 1 parameter\(s\) but 2 value\(s\) were given/],
    ["placeholders out of order", "INSERT INTO kv (k, v) VALUES ($2, $1)", ["x", "y"], /^SQL error: parameter 1 is \$2, expected \$1/],
    ["a statement that yields a row", "SELECT 1", [], /^SQL error: statement returned rows — SELECT 1$/],
    ["a write with RETURNING", "INSERT INTO kv (k) VALUES ($1) RETURNING k", ["r"], /^SQL error: statement returned rows/],
    ["BEGIN outside withTransaction", "BEGIN", [], /^SQL error: a batch statement may not begin a transaction: the batch runs in its own — BEGIN$/],
    ["a syntax error", "INSERT INTO nowhere VALUES (1)", [], /^SQL error: no such table: nowhere — INSERT INTO nowhere/],
  ])("fails the whole batch and keeps nothing of it: %s", async (_label, sql, params, expected) => {
    await makeTable();
    const error = await batchExecute([
      { sql: "INSERT INTO kv (k) VALUES ($1)", params: ["before"] },
      { sql, params },
    ]).catch((e: unknown) => e);
    expect(typeof error).toBe("string");
    expect(error).toMatch(expected);
    expect(await rows()).toEqual([]);
  });

  it("quotes at most 100 bytes of the failing statement, cut at a character boundary", async () => {
    const sql = `INSERT INTO missing VALUES ('${"é".repeat(80)}')`;
    const error = String(await batchExecute([{ sql, params: [] }]).catch((e: unknown) => e));
    const quoted = error.split(" — ")[1] ?? "";
    expect(Buffer.byteLength(quoted)).toBeLessThanOrEqual(100);
    expect(sql.startsWith(quoted)).toBe(true);
    expect(quoted).not.toContain("\uFFFD");
  });

  it("turns JSON values into SQL values as the host does", async () => {
    await batchExecute([{ sql: "CREATE TABLE vals (a, b, c, d, e, f)", params: [] }]);
    await batchExecute([
      { sql: "INSERT INTO vals VALUES ($1, $2, $3, $4, $5, $6)", params: [null, true, 7, 1.5, "t", { b: 1, a: [2] }] },
    ]);
    const db = await getDb();
    expect(
      await db.select("SELECT typeof(a) a, b, typeof(b) tb, typeof(c) tc, typeof(d) td, e, f FROM vals"),
    ).toEqual([{ a: "null", b: 1, tb: "integer", tc: "integer", td: "real", e: "t", f: '{"a":[2],"b":1}' }]);
  });

  it("answers the sum of changed rows, and an empty list without asking the host", async () => {
    await makeTable();
    const result = await batchExecute([
      { sql: "INSERT INTO kv (k) VALUES ('a'), ('b')", params: [] },
      { sql: "CREATE INDEX i ON kv(v)", params: [] },
      { sql: "UPDATE kv SET v = 'x'", params: [] },
    ]);
    expect(result.rows_affected).toBe(4);
    const before = batchCalls();
    expect(await batchExecute([])).toEqual({ rows_affected: 0, elapsed_ms: 0 });
    expect(batchCalls()).toBe(before);
  });
});

describe("getDb", () => {
  it("execute answers the batch's row count and never an insert id", async () => {
    await batchExecute([{ sql: "CREATE TABLE auto (id INTEGER PRIMARY KEY, v TEXT)", params: [] }]);
    const db = await getDb();
    expect(await db.execute("INSERT INTO auto (v) VALUES ($1)", ["a"])).toEqual({ rowsAffected: 1, lastInsertId: 0 });
    expect(await db.execute("INSERT INTO auto (v) VALUES ('b')", null as unknown as unknown[])).toEqual({
      rowsAffected: 1,
      lastInsertId: 0,
    });
  });

  it("reads bind $N to the N-th value whatever their order in the text", async () => {
    await makeTable();
    const db = await getDb();
    await db.execute("INSERT INTO kv (k, v) VALUES ($1, $2)", ["a", "b"]);
    expect(await db.select("SELECT k FROM kv WHERE v = $2 AND k = $1", ["a", "b"])).toEqual([{ k: "a" }]);
  });

  it("sets the PRAGMAs, logs their verification and prewarms the cache", async () => {
    await getDb();
    await prewarmForTests();
    expect(log.lines).toContain("[db] PRAGMAs verified: journal_mode=wal, synchronous=1 (1=NORMAL, 2=FULL)");
    // On an empty file the prewarm's tables do not exist yet; each read fails on its own.
    expect(log.lines.filter((l) => l.startsWith("[db] prewarm query failed: SELECT"))).toHaveLength(4);
    expect(log.lines.at(-1)).toBe("[db] cache prewarmed");
  });

  it("logs a failed PRAGMA with its tag and goes on with the next", async () => {
    host().failNext("plugin:sql|execute", "disk I/O error");
    await getDb();
    expect(log.lines).toContain("[db] sync: disk I/O error");
    expect(log.lines.some((l) => l.startsWith("[db] PRAGMAs verified:"))).toBe(true);
  });

  it("opens again on the next call after a failed load", async () => {
    host().failNext("plugin:sql|load", "database not open");
    await expect(getDb()).rejects.toBe("database not open");
    await expect(getDb()).resolves.toBeTruthy();
    expect(host().count("plugin:sql|load")).toBe(2);
  });

  it("shares one opening between concurrent first callers", async () => {
    const [a, b] = await Promise.all([getDb(), getDb()]);
    expect(a).toBe(b);
    expect(host().count("plugin:sql|load")).toBe(1);
  });
});

describe("serializeWrite", () => {
  it("runs queued writes in call order, each after the previous ended", async () => {
    const order: string[] = [];
    const slow = (name: string, ms: number) => async () => {
      order.push(`start ${name}`);
      await new Promise((r) => setTimeout(r, ms));
      order.push(`end ${name}`);
      return name;
    };
    const results = await Promise.all([serializeWrite(slow("a", 20)), serializeWrite(slow("b", 1)), serializeWrite(slow("c", 5))]);
    expect(results).toEqual(["a", "b", "c"]);
    expect(order).toEqual(["start a", "end a", "start b", "end b", "start c", "end c"]);
  });

  it("runs an execute made inside a running write at once instead of waiting for itself", async () => {
    await makeTable();
    const db = await getDb();
    await serializeWrite(async () => {
      await db.execute("INSERT INTO kv (k) VALUES ($1)", ["inner"]);
      await serializeWrite(() => db.execute("INSERT INTO kv (k) VALUES ($1)", ["nested"]));
    });
    expect((await rows()).map((r) => r.k)).toEqual(["inner", "nested"]);
  });

  it("keeps the chain going after a failed write, passing the failure to its caller", async () => {
    const failed = serializeWrite(() => Promise.reject(new Error("boom")));
    const next = serializeWrite(() => Promise.resolve("next"));
    await expect(failed).rejects.toThrow("boom");
    await expect(next).resolves.toBe("next");
  });
});

describe("createWritePipeline", () => {
  const insert = (k: string) => [{ sql: "INSERT INTO kv (k) VALUES ($1)", params: [k] }];
  const sentKeys = () =>
    host()
      .calls.filter((c) => c.name === "db_execute_batch")
      .map((c) => ((c.args.statements as Array<{ params: unknown[] }>)[0]?.params[0] as string) ?? "");
  const onItsWay = async (k: string) => {
    while (!sentKeys().includes(k)) await new Promise((r) => setTimeout(r, 0));
  };

  it("sends a batch before the one before has answered, lets a write queued meanwhile go first, and refuses what follows a failed batch", async () => {
    await makeTable();
    const pipeline = createWritePipeline();
    let firstAnswered = false;
    const first = pipeline.send(insert("p1")).then(() => (firstAnswered = true));
    await onItsWay("p1");
    const second = pipeline.send(insert("p2"));
    expect(sentKeys()).toContain("p2");
    expect(firstAnswered).toBe(false);

    // A write queued behind the pipeline's batches waits for them, and the pipeline's next batch
    // waits for it.
    const other = serializeWrite(() => batchExecute(insert("w")));
    const third = pipeline.send(insert("p3"));
    await Promise.all([first, second, other, third]);
    expect(sentKeys().slice(-4)).toEqual(["p1", "p2", "w", "p3"]);

    host().failNext("db_execute_batch", "disk I/O error");
    const failing = pipeline.send(insert("p4"));
    const after = pipeline.send(insert("p5"));
    expect(sentKeys().slice(-2)).toEqual(["p4", "p5"]);
    await expect(failing).rejects.toBe("disk I/O error");
    await expect(after).rejects.toBe("SQL error: an earlier batch of its chain failed — INSERT INTO kv (k) VALUES ($1)");
    // Other writes, and another pipeline, go on.
    await createWritePipeline().send(insert("q1"));
    expect((await rows()).map((r) => r.k)).toEqual(["p1", "p2", "w", "p3", "q1"]);
  });
});

describe("withTransaction", () => {
  it("sends all writes as one batch, dropping BEGIN, COMMIT, ROLLBACK and PRAGMA", async () => {
    await makeTable();
    const before = batchCalls();
    await withTransaction(async (tx) => {
      await tx.execute("BEGIN");
      await tx.execute("  pragma foreign_keys = ON");
      await tx.execute("INSERT INTO kv (k) VALUES ($1)", ["a"]);
      await tx.execute("INSERT INTO kv (k) VALUES ($1)", ["b"]);
      // Reads see the database as last committed, not what was collected so far.
      expect(await tx.select("SELECT k FROM kv")).toEqual([]);
      await tx.execute("commit");
    });
    expect(batchCalls()).toBe(before + 1);
    expect((await rows()).map((r) => r.k)).toEqual(["a", "b"]);
  });

  it("writes nothing when its function throws", async () => {
    await makeTable();
    const before = batchCalls();
    await expect(
      withTransaction(async (tx) => {
        await tx.execute("INSERT INTO kv (k) VALUES ($1)", ["a"]);
        throw new Error("changed my mind");
      }),
    ).rejects.toThrow("changed my mind");
    expect(batchCalls()).toBe(before);
    expect(await rows()).toEqual([]);
  });

  it("makes no host call when nothing was written", async () => {
    await makeTable();
    const before = batchCalls();
    await withTransaction(async (tx) => {
      await tx.select("SELECT * FROM kv");
      await tx.execute("BEGIN TRANSACTION");
      await tx.execute("ROLLBACK");
    });
    expect(batchCalls()).toBe(before);
  });

  it("rolls the whole batch back when one statement fails on the host", async () => {
    await makeTable();
    await expect(
      withTransaction(async (tx) => {
        await tx.execute("INSERT INTO kv (k) VALUES ($1)", ["a"]);
        await tx.execute("INSERT INTO kv (k) VALUES ($1)", ["a"]);
      }),
    ).rejects.toMatch(/^SQL error: UNIQUE constraint failed: kv.k/);
    expect(await rows()).toEqual([]);
  });
});

describe("createBatch", () => {
  it("flushes what was added as one batch; statements added meanwhile wait for the next flush", async () => {
    await makeTable();
    const batch = createBatch();
    batch.add("INSERT INTO kv (k) VALUES ($1)", ["a"]);
    batch.add("INSERT INTO kv (k) VALUES ($1)", ["b"]);
    expect(batch.size).toBe(2);
    const flushing = batch.flush();
    batch.add("INSERT INTO kv (k) VALUES ($1)", ["c"]);
    expect(batch.size).toBe(1);
    await flushing;
    expect((await rows()).map((r) => r.k)).toEqual(["a", "b"]);
    await batch.flush();
    expect((await rows()).map((r) => r.k)).toEqual(["a", "b", "c"]);
  });

  it("drops the flushed statements when the batch fails, and an empty flush calls nothing", async () => {
    await makeTable();
    const batch = createBatch();
    batch.add("INSERT INTO nowhere VALUES (1)", []);
    await expect(batch.flush()).rejects.toMatch(/^SQL error: no such table/);
    expect(batch.size).toBe(0);
    const before = batchCalls();
    await batch.flush();
    expect(batchCalls()).toBe(before);
  });
});

describe("small helpers", () => {
  it("buildDynamicUpdate numbers the assignments and puts the key last", () => {
    expect(buildDynamicUpdate("signatures", "id", "s1", [])).toBeNull();
    expect(
      buildDynamicUpdate("signatures", "id", 7, [
        ["name", 1],
        ["body_html", 2],
      ]),
    ).toEqual({ sql: "UPDATE signatures SET name = $1, body_html = $2 WHERE id = $3", params: [1, 2, 7] });
  });

  it.each<[string, string, string]>([
    ["an unknown table", "signatures; DROP TABLE accounts", "name"],
    ["a column of another table", "signatures", "email"],
    ["a column carrying SQL", "signatures", "name = 1, is_default"],
    ["an inherited object key", "toString", "name"],
  ])("buildDynamicUpdate refuses %s", (_label, table, column) => {
    expect(() => buildDynamicUpdate(table as "signatures", "id", 1, [[column as "name", 1]])).toThrow(/buildDynamicUpdate/);
  });

  it("selectFirstBy and existsBy look at the first row only", async () => {
    await makeTable();
    await (await getDb()).execute("INSERT INTO kv (k, v) VALUES ('a', '1'), ('b', '2')");
    expect(await selectFirstBy("SELECT k FROM kv ORDER BY k DESC")).toEqual({ k: "b" });
    expect(await selectFirstBy("SELECT k FROM kv WHERE k = $1", ["zz"])).toBeNull();
    expect(await existsBy("SELECT COUNT(*) AS count FROM kv WHERE k = $1", ["a"])).toBe(true);
    expect(await existsBy("SELECT COUNT(*) AS count FROM kv WHERE k = $1", ["zz"])).toBe(false);
    expect(await existsBy("SELECT k FROM kv WHERE k = 'zz'")).toBe(false);
    expect(await existsBy("SELECT COUNT(*) AS n FROM kv")).toBe(false);
    expect([boolToInt(true), boolToInt("x"), boolToInt(0), boolToInt(null)]).toEqual([1, 1, 0, 0]);
  });

  it("a second window opens its own handle on the same file", async () => {
    await makeTable();
    await (await getDb()).execute("INSERT INTO kv (k) VALUES ('w1')");
    newWindow();
    expect((await rows()).map((r) => r.k)).toEqual(["w1"]);
    expect(host().count("plugin:sql|load")).toBe(2);
  });
});
