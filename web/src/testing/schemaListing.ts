import type Database from "better-sqlite3";

const squash = (sql: string | null) => (sql ?? "").replace(/\s+/g, " ").replace(/\( /g, "(").replace(/ \)/g, ")").trim();

interface Column {
  cid: number;
  name: string;
  type: string;
  notnull: number;
  dflt_value: string | null;
  pk: number;
}

/**
 * A text listing of the schema and the seeded rows, stable enough to compare with a golden
 * file: every table's columns in order, indexes, triggers and virtual tables by their SQL.
 */
export function schemaListing(db: Database.Database): string {
  const lines: string[] = [];
  const objects = db
    .prepare("SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name")
    .all() as Array<{ type: string; name: string; tbl_name: string; sql: string | null }>;
  for (const o of objects) {
    if (o.type === "table" && !(o.sql ?? "").startsWith("CREATE VIRTUAL")) {
      lines.push(`table ${o.name}`);
      for (const c of db.prepare(`PRAGMA table_info("${o.name}")`).all() as Column[]) {
        const parts = [c.name, c.type];
        if (c.notnull) parts.push("NOT NULL");
        if (c.dflt_value !== null) parts.push(`DEFAULT ${c.dflt_value}`);
        if (c.pk) parts.push(`PK${c.pk}`);
        lines.push(`  ${parts.join(" ")}`);
      }
      for (const ix of db.prepare(`PRAGMA index_list("${o.name}")`).all() as Array<{ name: string; origin: string }>) {
        if (ix.origin !== "u") continue;
        const cols = db.prepare(`PRAGMA index_info("${ix.name}")`).all() as Array<{ name: string }>;
        lines.push(`  UNIQUE (${cols.map((c) => c.name).join(", ")})`);
      }
      const fks = db.prepare(`PRAGMA foreign_key_list("${o.name}")`).all() as Array<{
        id: number;
        table: string;
        from: string;
        to: string | null;
        on_delete: string;
      }>;
      for (const id of [...new Set(fks.map((f) => f.id))]) {
        const group = fks.filter((f) => f.id === id);
        const to = group.map((f) => f.to ?? "").join(", ");
        lines.push(
          `  FOREIGN KEY (${group.map((f) => f.from).join(", ")}) -> ${group[0]?.table}(${to}) ON DELETE ${group[0]?.on_delete}`,
        );
      }
    } else {
      lines.push(`${o.type} ${o.name} on ${o.tbl_name}: ${squash(o.sql)}`);
    }
  }
  lines.push("settings");
  for (const r of db.prepare("SELECT key, value FROM settings ORDER BY key").all() as Array<{ key: string; value: string }>)
    lines.push(`  ${r.key} = ${r.value}`);
  lines.push("smart_folders");
  for (const r of db
    .prepare("SELECT id, account_id, name, query, icon, color, sort_order, is_default FROM smart_folders ORDER BY sort_order")
    .all())
    lines.push(`  ${JSON.stringify(r)}`);
  lines.push("fts_rebuild_flag");
  for (const r of db.prepare("SELECT id, pending FROM fts_rebuild_flag").all()) lines.push(`  ${JSON.stringify(r)}`);
  const versions = db.prepare("SELECT version FROM _migrations ORDER BY version").pluck().all() as number[];
  lines.push(`_migrations ${versions.length} rows: ${versions[0]}..${versions[versions.length - 1]}`);
  return `${lines.join("\n")}\n`;
}
