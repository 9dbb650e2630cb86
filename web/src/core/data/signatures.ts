/**
 * The user's signatures: several per account, at most one of them the default, each with a rule
 * for when the default is put into a new mail by itself. The composers ask which one to insert;
 * the signature editor changes them.
 */
import { boolToInt, buildDynamicUpdate, getDb, selectFirstBy } from "../db/database";
import type { UpdatableColumn } from "../db/updatableColumns";
import { executeTogether, type BatchStatement } from "./statements";

/** When the default signature goes into a mail without the user choosing it. */
export type SignatureAutoInsert = "all" | "new" | "off";

/** What the composers say they are writing; a reply to all counts as "reply". */
export type ComposeMode = "new" | "reply" | "forward";

/** A `signatures` row as stored. */
export interface DbSignature {
  id: string;
  account_id: string;
  name: string;
  body_html: string;
  is_default: number;
  sort_order: number;
  created_at: number;
  is_active: number;
  auto_insert: string;
}

export interface SignatureInput {
  accountId: string;
  name: string;
  bodyHtml: string;
  isDefault: boolean;
  autoInsert?: SignatureAutoInsert;
}

export interface SignatureChanges {
  name?: string;
  bodyHtml?: string;
  isDefault?: boolean;
  isActive?: boolean;
  autoInsert?: SignatureAutoInsert;
}

const CLEAR_ACCOUNT_DEFAULT = "UPDATE signatures SET is_default = 0 WHERE account_id = $1";

export async function getSignaturesForAccount(accountId: string): Promise<DbSignature[]> {
  const db = await getDb();
  return db.select<DbSignature>("SELECT * FROM signatures WHERE account_id = $1 ORDER BY sort_order, created_at", [
    accountId,
  ]);
}

/** The signatures the selectors offer. */
export async function getActiveSignatures(accountId: string): Promise<DbSignature[]> {
  const db = await getDb();
  return db.select<DbSignature>(
    "SELECT * FROM signatures WHERE account_id = $1 AND is_active = 1 ORDER BY sort_order, created_at",
    [accountId],
  );
}

/** A default the user switched off is no default: nothing is offered in its place. */
export async function getDefaultSignature(accountId: string): Promise<DbSignature | null> {
  return selectFirstBy<DbSignature>(
    "SELECT * FROM signatures WHERE account_id = $1 AND is_default = 1 AND is_active = 1 LIMIT 1",
    [accountId],
  );
}

/** The signature a composer opening in `mode` puts in by itself, or null for none. */
export async function getAutoInsertSignature(accountId: string, mode: ComposeMode): Promise<DbSignature | null> {
  const signature = await getDefaultSignature(accountId);
  if (!signature) return null;
  if (signature.auto_insert === "all") return signature;
  if (signature.auto_insert === "new" && mode === "new") return signature;
  return null;
}

/**
 * A new default replaces the old one in the same batch as its insertion, so no reader ever sees
 * the account with two defaults or, after a failed insert, with none.
 */
export async function insertSignature(input: SignatureInput): Promise<string> {
  const id = crypto.randomUUID();
  const statements: BatchStatement[] = [];
  if (input.isDefault) statements.push({ sql: CLEAR_ACCOUNT_DEFAULT, params: [input.accountId] });
  statements.push({
    sql: `INSERT INTO signatures (id, account_id, name, body_html, is_default, auto_insert)
          VALUES ($1, $2, $3, $4, $5, $6)`,
    params: [id, input.accountId, input.name, input.bodyHtml, boolToInt(input.isDefault), input.autoInsert ?? "all"],
  });
  await executeTogether(statements);
  return id;
}

/**
 * Making a signature the default clears the account's other defaults in the same batch as the
 * update. An unknown id has no account to clear, so it changes nothing at all. Unsetting the flag
 * touches this signature only.
 */
export async function updateSignature(id: string, changes: SignatureChanges): Promise<void> {
  const pairs: Array<readonly [UpdatableColumn<"signatures">, unknown]> = [];
  if (changes.name !== undefined) pairs.push(["name", changes.name]);
  if (changes.bodyHtml !== undefined) pairs.push(["body_html", changes.bodyHtml]);
  if (changes.isDefault !== undefined) pairs.push(["is_default", boolToInt(changes.isDefault)]);
  if (changes.isActive !== undefined) pairs.push(["is_active", boolToInt(changes.isActive)]);
  if (changes.autoInsert !== undefined) pairs.push(["auto_insert", changes.autoInsert]);
  const update = buildDynamicUpdate("signatures", "id", id, pairs);
  if (!update) return;

  const statements: BatchStatement[] = [];
  if (changes.isDefault === true) {
    const owner = await selectFirstBy<{ account_id: string }>("SELECT account_id FROM signatures WHERE id = $1", [id]);
    if (owner) statements.push({ sql: CLEAR_ACCOUNT_DEFAULT, params: [owner.account_id] });
  }
  statements.push(update);
  await executeTogether(statements);
}

export async function deleteSignature(id: string): Promise<void> {
  const db = await getDb();
  await db.execute("DELETE FROM signatures WHERE id = $1", [id]);
}
