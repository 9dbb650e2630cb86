/**
 * Mail templates: per account, or for every account when `account_id` is NULL, each with an
 * optional shortcut typed to call it. The composers insert them; the template settings and the
 * template manager edit them (and tell other views themselves).
 */
import { buildDynamicUpdate, getDb } from "../db/database";
import type { UpdatableColumn } from "../db/updatableColumns";

/** A `templates` row as stored. */
export interface DbTemplate {
  id: string;
  account_id: string | null;
  name: string;
  subject: string | null;
  body_html: string;
  shortcut: string | null;
  sort_order: number;
  created_at: number;
}

export interface TemplateInput {
  /** null: the template is offered for every account. */
  accountId: string | null;
  name: string;
  subject: string | null;
  bodyHtml: string;
  shortcut: string | null;
}

export interface TemplateChanges {
  name?: string;
  subject?: string | null;
  bodyHtml?: string;
  shortcut?: string | null;
}

/** The account's own templates and the global ones, in one order. */
export async function getTemplatesForAccount(accountId: string): Promise<DbTemplate[]> {
  const db = await getDb();
  return db.select<DbTemplate>(
    "SELECT * FROM templates WHERE account_id = $1 OR account_id IS NULL ORDER BY sort_order, created_at",
    [accountId],
  );
}

export async function insertTemplate(input: TemplateInput): Promise<string> {
  const id = crypto.randomUUID();
  const db = await getDb();
  await db.execute(
    "INSERT INTO templates (id, account_id, name, subject, body_html, shortcut) VALUES ($1, $2, $3, $4, $5, $6)",
    [id, input.accountId ?? null, input.name, input.subject ?? null, input.bodyHtml, input.shortcut ?? null],
  );
  return id;
}

export async function updateTemplate(id: string, changes: TemplateChanges): Promise<void> {
  const pairs: Array<readonly [UpdatableColumn<"templates">, unknown]> = [];
  if (changes.name !== undefined) pairs.push(["name", changes.name]);
  if (changes.subject !== undefined) pairs.push(["subject", changes.subject]);
  if (changes.bodyHtml !== undefined) pairs.push(["body_html", changes.bodyHtml]);
  if (changes.shortcut !== undefined) pairs.push(["shortcut", changes.shortcut]);
  const update = buildDynamicUpdate("templates", "id", id, pairs);
  if (!update) return;
  const db = await getDb();
  await db.execute(update.sql, update.params);
}

export async function deleteTemplate(id: string): Promise<void> {
  const db = await getDb();
  await db.execute("DELETE FROM templates WHERE id = $1", [id]);
}
