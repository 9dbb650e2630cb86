import { describe, expect, it } from "vitest";
import { MIGRATIONS } from "./migrations";
import { splitSqlStatements } from "./splitSqlStatements";

describe("splitSqlStatements", () => {
  it.each<[string, string, string[]]>([
    ["plain statements", "CREATE TABLE a (x); CREATE TABLE b (y);", ["CREATE TABLE a (x)", "CREATE TABLE b (y)"]],
    ["text after the last ';'", "DELETE FROM a; DELETE FROM b", ["DELETE FROM a", "DELETE FROM b"]],
    [
      "a trigger body stays one statement",
      "CREATE TRIGGER t AFTER INSERT ON m BEGIN INSERT INTO f VALUES (1); DELETE FROM g; END; SELECT 1;",
      ["CREATE TRIGGER t AFTER INSERT ON m BEGIN INSERT INTO f VALUES (1); DELETE FROM g; END", "SELECT 1"],
    ],
    [
      "begin/end in any letter case, with a CASE … END inside the body",
      "create trigger t after delete on m begin select case when 1 then 2 end; end; x",
      ["create trigger t after delete on m begin select case when 1 then 2 end; end", "x"],
    ],
    ["words containing END or BEGIN are not keywords", "UPDATE t SET end_time = 1, appended = 2; X", ["UPDATE t SET end_time = 1, appended = 2", "X"]],
    ["';' inside a string", "INSERT INTO s VALUES ('a;b'); X", ["INSERT INTO s VALUES ('a;b')", "X"]],
    ["'' escapes stay inside the string", "INSERT INTO s VALUES ('it''s; fine'); X", ["INSERT INTO s VALUES ('it''s; fine')", "X"]],
    ["END inside a string does not close a body", "CREATE TRIGGER t BEGIN SELECT 'END;'; END; X", ["CREATE TRIGGER t BEGIN SELECT 'END;'; END", "X"]],
    ["double quotes are not string delimiters", 'SELECT "a"; SELECT "b;c"', ['SELECT "a"', 'SELECT "b', 'c"']],
    ["';' in a line comment", "-- first; still comment\nSELECT 1; SELECT 2", ["-- first; still comment\nSELECT 1", "SELECT 2"]],
    ["';' in a block comment", "/* a; b */ SELECT 1; SELECT 2", ["/* a; b */ SELECT 1", "SELECT 2"]],
    ["a trailing comment yields no statement", "SELECT 1;\n-- the end", ["SELECT 1"]],
    ["a trailing block comment yields no statement", "SELECT 1; /* done */  ", ["SELECT 1"]],
    ["empty pieces are dropped", " ; ;\n; SELECT 1 ;;", ["SELECT 1"]],
    ["END never takes the depth below zero", "END; SELECT 1; BEGIN X; END", ["END", "SELECT 1", "BEGIN X; END"]],
  ])("%s", (_label, script, expected) => {
    expect(splitSqlStatements(script)).toEqual(expected);
  });

  it("cuts every shipped migration into statements that each hold code", () => {
    for (const m of MIGRATIONS) {
      const statements = splitSqlStatements(m.sql);
      expect(statements.length, `v${m.version}`).toBeGreaterThan(0);
      for (const s of statements) expect(s.endsWith(";"), `v${m.version}: ${s}`).toBe(false);
    }
    // Three triggers per full-text version, each kept whole.
    const v50 = splitSqlStatements(MIGRATIONS.find((m) => m.version === 50)?.sql ?? "");
    expect(v50.filter((s) => s.startsWith("CREATE TRIGGER"))).toHaveLength(3);
    expect(v50.every((s) => !s.startsWith("INSERT INTO messages_fts"))).toBe(true);
  });
});
