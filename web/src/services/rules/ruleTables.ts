/**
 * What the user's three rule tables (filters, smart labels, quick steps) share: rows of an account
 * in the user's order, partial updates in one statement, deletion by id, and JSON columns that
 * may have been written by an older or broken version and must not stop the others.
 */
import { buildDynamicUpdate, getDb } from "../../core/db/database";
import type { UpdatableColumn } from "../../core/db/updatableColumns";

export type RuleTable = "filter_rules" | "smart_label_rules" | "quick_steps";

export async function listRules<Row>(table: RuleTable, accountId: string, enabledOnly: boolean): Promise<Row[]> {
  const db = await getDb();
  const enabled = enabledOnly ? " AND is_enabled = 1" : "";
  return db.select<Row>(`SELECT * FROM ${table} WHERE account_id = $1${enabled} ORDER BY sort_order, created_at`, [accountId]);
}

/** One UPDATE over exactly the given columns; nothing reaches the database when none is given. */
export async function updateRule<T extends RuleTable>(table: T, id: string, pairs: ReadonlyArray<readonly [UpdatableColumn<T>, unknown]>): Promise<void> {
  const update = buildDynamicUpdate(table, "id", id, pairs);
  if (!update) return;
  const db = await getDb();
  await db.execute(update.sql, update.params);
}

export async function deleteRule(table: RuleTable, id: string): Promise<void> {
  const db = await getDb();
  await db.execute(`DELETE FROM ${table} WHERE id = $1`, [id]);
}

/** The column's value, or undefined when it is missing or does not parse. */
export function parseJsonColumn(text: string | null | undefined): unknown {
  if (text === null || text === undefined) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}
