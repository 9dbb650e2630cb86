import { hostAppDataFiles } from "../../host";
import { batchExecute, type BatchStatement } from "../db/batchExecute";
import { getDb, selectFirstBy, serializeWrite } from "../db/database";
import { decryptValue, encryptValue, isEncryptedValue } from "../settings/crypto";

export interface DbAccount {
  id: string;
  email: string;
  display_name: string | null;
  avatar_url: string | null;
  access_token: string | null;
  refresh_token: string | null;
  token_expires_at: number | null;
  history_id: string | null;
  last_sync_at: number | null;
  is_active: number;
  created_at: number;
  updated_at: number;
  provider: string;
  imap_host: string | null;
  imap_port: number | null;
  imap_security: string | null;
  smtp_host: string | null;
  smtp_port: number | null;
  smtp_security: string | null;
  auth_method: string | null;
  imap_password: string | null;
  oauth_provider: string | null;
  oauth_client_id: string | null;
  oauth_client_secret: string | null;
  imap_username: string | null;
  caldav_url: string | null;
  caldav_username: string | null;
  caldav_password: string | null;
  caldav_principal_url: string | null;
  caldav_home_url: string | null;
  calendar_provider: string | null;
  accept_invalid_certs: number;
  needs_reauth: number;
  last_sync_error: string | null;
  last_sync_error_at: number | null;
  local_sync_scope: string | null;
  graph_backfill_state: string | null;
  smtp_password: string | null;
  sort_order: number;
}

export type SyncScope = "inbox" | "year" | "all";

type CredentialColumn =
  | "access_token"
  | "refresh_token"
  | "imap_password"
  | "smtp_password"
  | "oauth_client_secret"
  | "caldav_password";

const CREDENTIALS: ReadonlyArray<readonly [CredentialColumn, string]> = [
  ["access_token", "access token"],
  ["refresh_token", "refresh token"],
  ["imap_password", "IMAP password"],
  ["smtp_password", "SMTP password"],
  ["oauth_client_secret", "OAuth client secret"],
  ["caldav_password", "CalDAV password"],
];

const SYNC_ERROR_LIMIT = 2000;
const ATTACHMENT_CACHE_DIR = "attachment_cache/";

// Cut by characters, not UTF-16 units, so a stored text never ends in half a surrogate pair.
const firstChars = (text: string, n: number) => Array.from(text).slice(0, n).join("");

/**
 * Decrypts the credential columns of a row read from the database. A value that will not decrypt
 * is kept as stored; a plain one found in the clear is sealed in the database as a side effect.
 */
export async function decryptAccountRow(row: DbAccount): Promise<DbAccount> {
  const out = { ...row };
  const plain: CredentialColumn[] = [];
  for (const [column, label] of CREDENTIALS) {
    const value = row[column];
    if (!value) continue;
    if (!isEncryptedValue(value)) {
      plain.push(column);
      continue;
    }
    try {
      out[column] = await decryptValue(value);
    } catch (e) {
      console.warn(`Failed to decrypt ${label}, using raw value:`, e);
    }
  }
  if (plain.length > 0) await sealPlainCredentials(row, plain);
  return out;
}

// Each update applies only while the column still holds the text that was read, so a credential
// written meanwhile is never replaced by an older one.
async function sealPlainCredentials(row: DbAccount, columns: CredentialColumn[]): Promise<void> {
  try {
    const statements: BatchStatement[] = [];
    for (const column of columns) {
      const value = row[column] as string;
      statements.push({
        sql: `UPDATE accounts SET ${column} = $1 WHERE id = $2 AND ${column} = $3`,
        params: [await encryptValue(value), row.id, value],
      });
    }
    await serializeWrite(() => batchExecute(statements));
  } catch {
    // Without a usable key the credentials stay readable as they are; sealing waits for later.
  }
}

async function decryptAll(rows: DbAccount[]): Promise<DbAccount[]> {
  return Promise.all(rows.map((r) => decryptAccountRow(r)));
}

export async function getAccount(id: string): Promise<DbAccount | null> {
  const row = await selectFirstBy<DbAccount>("SELECT * FROM accounts WHERE id = $1", [id]);
  return row ? decryptAccountRow(row) : null;
}

export async function getAccountByEmail(email: string): Promise<DbAccount | null> {
  const row = await selectFirstBy<DbAccount>("SELECT * FROM accounts WHERE email = $1", [email]);
  return row ? decryptAccountRow(row) : null;
}

export async function getAllAccounts(): Promise<DbAccount[]> {
  const db = await getDb();
  let rows: DbAccount[];
  try {
    rows = await db.select<DbAccount>("SELECT * FROM accounts ORDER BY (sort_order = 0), sort_order ASC, created_at ASC");
  } catch {
    // A database that never got sort_order still lists its accounts, in the order they came.
    rows = await db.select<DbAccount>("SELECT * FROM accounts ORDER BY created_at ASC");
  }
  return decryptAll(rows);
}

export async function getGraphBackfillState(id: string): Promise<Record<string, string>> {
  const row = await selectFirstBy<{ graph_backfill_state: string | null }>(
    "SELECT graph_backfill_state FROM accounts WHERE id = $1",
    [id],
  );
  if (!row?.graph_backfill_state) return {};
  try {
    const parsed: unknown = JSON.parse(row.graph_backfill_state);
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return {};
    return Object.fromEntries(Object.entries(parsed).filter((e): e is [string, string] => typeof e[1] === "string"));
  } catch {
    return {};
  }
}

export function parseSyncScope(stored: string | null | undefined): SyncScope {
  return stored === "year" || stored === "all" ? stored : "inbox";
}

// Databases that missed a column through their migrations still take these writes: each column
// is added first, and the failure for one that exists is ignored.
const GUARDS = {
  base: [
    "provider TEXT DEFAULT 'gmail_api'",
    "imap_host TEXT",
    "imap_port INTEGER",
    "imap_security TEXT DEFAULT 'tls'",
    "smtp_host TEXT",
    "smtp_port INTEGER",
    "smtp_security TEXT DEFAULT 'starttls'",
    "auth_method TEXT DEFAULT 'oauth'",
  ],
  oauthImap: [
    "imap_password TEXT",
    "smtp_password TEXT",
    "oauth_provider TEXT",
    "oauth_client_id TEXT",
    "oauth_client_secret TEXT",
    "imap_username TEXT",
    "accept_invalid_certs INTEGER DEFAULT 0",
  ],
  smtpPassword: ["smtp_password TEXT"],
  syncScope: ["local_sync_scope TEXT DEFAULT 'inbox'"],
  reauth: ["needs_reauth INTEGER DEFAULT 0", "last_sync_error TEXT", "last_sync_error_at INTEGER"],
  backfill: ["graph_backfill_state TEXT"],
} as const;

async function ensureColumns(definitions: readonly string[]): Promise<void> {
  const db = await getDb();
  for (const definition of definitions) {
    try {
      await db.execute(`ALTER TABLE accounts ADD COLUMN ${definition}`);
    } catch {
      // Normally "duplicate column": the column is there.
    }
  }
}

async function write(sql: string, params: unknown[]): Promise<void> {
  const db = await getDb();
  await db.execute(sql, params);
}

const orNull = <T>(v: T | null | undefined): T | null => (v === undefined ? null : v);
const sealOrNull = async (v: string | null | undefined) => (typeof v === "string" ? encryptValue(v) : null);
const sealIfGiven = async (v: string | null | undefined) => (v ? encryptValue(v) : null);

interface ServerSettings {
  imapHost?: string | null;
  imapPort?: number | null;
  imapSecurity?: string | null;
  smtpHost?: string | null;
  smtpPort?: number | null;
  smtpSecurity?: string | null;
}

export interface NewAccount extends ServerSettings {
  id: string;
  email: string;
  displayName?: string | null;
  avatarUrl?: string | null;
  accessToken?: string | null;
  refreshToken?: string | null;
  tokenExpiresAt?: number | null;
  provider?: string;
  authMethod?: string | null;
}

export async function insertAccount(a: NewAccount): Promise<void> {
  await ensureColumns(GUARDS.base);
  await write(
    `INSERT INTO accounts (id, email, display_name, avatar_url, access_token, refresh_token, token_expires_at, provider,
       imap_host, imap_port, imap_security, smtp_host, smtp_port, smtp_security, auth_method)
     VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15)`,
    [
      a.id,
      a.email,
      orNull(a.displayName),
      orNull(a.avatarUrl),
      await sealOrNull(a.accessToken),
      await sealOrNull(a.refreshToken),
      orNull(a.tokenExpiresAt),
      a.provider ?? "imap",
      orNull(a.imapHost),
      orNull(a.imapPort),
      orNull(a.imapSecurity),
      orNull(a.smtpHost),
      orNull(a.smtpPort),
      orNull(a.smtpSecurity),
      orNull(a.authMethod),
    ],
  );
}

export interface NewImapAccount extends ServerSettings {
  id: string;
  email: string;
  displayName?: string | null;
  avatarUrl?: string | null;
  authMethod: string;
  password: string;
  smtpPassword?: string | null;
  imapUsername?: string | null;
  acceptInvalidCerts?: boolean;
}

export async function insertImapAccount(a: NewImapAccount): Promise<void> {
  await ensureColumns(GUARDS.smtpPassword);
  await write(
    `INSERT INTO accounts (id, email, display_name, avatar_url, imap_host, imap_port, imap_security, smtp_host, smtp_port,
       smtp_security, auth_method, imap_password, smtp_password, imap_username, accept_invalid_certs,
       access_token, refresh_token, provider)
     VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, NULL, NULL, 'imap')`,
    [
      a.id,
      a.email,
      orNull(a.displayName),
      orNull(a.avatarUrl),
      orNull(a.imapHost),
      orNull(a.imapPort),
      orNull(a.imapSecurity),
      orNull(a.smtpHost),
      orNull(a.smtpPort),
      orNull(a.smtpSecurity),
      a.authMethod,
      await encryptValue(a.password),
      await sealIfGiven(a.smtpPassword),
      a.imapUsername ? a.imapUsername : null,
      a.acceptInvalidCerts === true ? 1 : 0,
    ],
  );
}

export interface NewOAuthImapAccount extends ServerSettings {
  id: string;
  email: string;
  displayName?: string | null;
  avatarUrl?: string | null;
  accessToken: string;
  refreshToken: string;
  tokenExpiresAt: number;
  provider?: string;
  oauthProvider: string;
  oauthClientId: string;
  oauthClientSecret?: string | null;
  imapUsername?: string | null;
  acceptInvalidCerts?: boolean;
}

export async function insertOAuthImapAccount(a: NewOAuthImapAccount): Promise<void> {
  await ensureColumns([...GUARDS.base, ...GUARDS.oauthImap]);
  await write(
    `INSERT INTO accounts (id, email, display_name, avatar_url, access_token, refresh_token, token_expires_at, provider,
       imap_host, imap_port, imap_security, smtp_host, smtp_port, smtp_security, auth_method, imap_password,
       oauth_provider, oauth_client_id, oauth_client_secret, imap_username, accept_invalid_certs)
     VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, 'oauth2', NULL, $15, $16, $17, $18, $19)`,
    [
      a.id,
      a.email,
      orNull(a.displayName),
      orNull(a.avatarUrl),
      await encryptValue(a.accessToken),
      await encryptValue(a.refreshToken),
      a.tokenExpiresAt,
      a.provider ?? "imap",
      orNull(a.imapHost),
      orNull(a.imapPort),
      orNull(a.imapSecurity),
      orNull(a.smtpHost),
      orNull(a.smtpPort),
      orNull(a.smtpSecurity),
      a.oauthProvider,
      a.oauthClientId,
      await sealIfGiven(a.oauthClientSecret),
      a.imapUsername ? a.imapUsername : null,
      a.acceptInvalidCerts === true ? 1 : 0,
    ],
  );
}

export interface NewCalDavAccount {
  id: string;
  email: string;
  displayName?: string | null;
  caldavUrl: string;
  caldavUsername: string;
  caldavPassword: string;
  caldavPrincipalUrl?: string | null;
  caldavHomeUrl?: string | null;
}

export async function insertCalDavAccount(a: NewCalDavAccount): Promise<void> {
  await write(
    `INSERT INTO accounts (id, email, display_name, avatar_url, access_token, refresh_token, provider, caldav_url,
       caldav_username, caldav_password, caldav_principal_url, caldav_home_url, calendar_provider)
     VALUES ($1, $2, $3, NULL, NULL, NULL, 'caldav', $4, $5, $6, $7, $8, 'caldav')`,
    [
      a.id,
      a.email,
      orNull(a.displayName),
      a.caldavUrl,
      a.caldavUsername,
      await encryptValue(a.caldavPassword),
      orNull(a.caldavPrincipalUrl),
      orNull(a.caldavHomeUrl),
    ],
  );
}

export async function updateAccountTokens(id: string, accessToken: string, expiresAt: number): Promise<void> {
  await write("UPDATE accounts SET access_token = $1, token_expires_at = $2, updated_at = unixepoch() WHERE id = $3", [
    await encryptValue(accessToken),
    expiresAt,
    id,
  ]);
}

export async function updateAccountAllTokens(
  id: string,
  accessToken: string,
  refreshToken: string,
  expiresAt: number,
  clientId?: string | null,
): Promise<void> {
  const access = await encryptValue(accessToken);
  const refresh = await encryptValue(refreshToken);
  if (clientId) {
    await write(
      `UPDATE accounts SET access_token = $1, refresh_token = $2, token_expires_at = $3, oauth_client_id = $4,
         updated_at = unixepoch() WHERE id = $5`,
      [access, refresh, expiresAt, clientId, id],
    );
  } else {
    await write(
      "UPDATE accounts SET access_token = $1, refresh_token = $2, token_expires_at = $3, updated_at = unixepoch() WHERE id = $4",
      [access, refresh, expiresAt, id],
    );
  }
}

export async function updateAccountSyncState(id: string, historyId: string): Promise<void> {
  await write("UPDATE accounts SET history_id = $1, last_sync_at = unixepoch(), updated_at = unixepoch() WHERE id = $2", [
    historyId,
    id,
  ]);
}

export async function clearAccountHistoryId(id: string): Promise<void> {
  await write("UPDATE accounts SET history_id = NULL, updated_at = unixepoch() WHERE id = $1", [id]);
}

export async function setAccountSyncScope(id: string, scope: SyncScope): Promise<void> {
  await ensureColumns(GUARDS.syncScope);
  await write("UPDATE accounts SET local_sync_scope = $1, updated_at = unixepoch() WHERE id = $2", [scope, id]);
}

export async function setGraphBackfillState(id: string, state: Record<string, string>): Promise<void> {
  await ensureColumns(GUARDS.backfill);
  await write("UPDATE accounts SET graph_backfill_state = $1, updated_at = unixepoch() WHERE id = $2", [
    JSON.stringify(state),
    id,
  ]);
}

/** Places the accounts 1, 2, 3, … in the given order, all in one batch so no reader sees half. */
export async function reorderAccounts(ids: readonly string[]): Promise<void> {
  const statements = ids.map((id, i) => ({
    sql: "UPDATE accounts SET sort_order = $1, updated_at = unixepoch() WHERE id = $2",
    params: [i + 1, id],
  }));
  await serializeWrite(() => batchExecute(statements));
}

export interface CalDavSettings {
  caldavUrl: string;
  caldavUsername: string;
  caldavPassword: string;
  caldavPrincipalUrl?: string | null;
  caldavHomeUrl?: string | null;
  calendarProvider: string;
}

export async function updateAccountCalDav(id: string, s: CalDavSettings): Promise<void> {
  await write(
    `UPDATE accounts SET caldav_url = $1, caldav_username = $2, caldav_password = $3, caldav_principal_url = $4,
       caldav_home_url = $5, calendar_provider = $6, updated_at = unixepoch() WHERE id = $7`,
    [
      s.caldavUrl,
      s.caldavUsername,
      await encryptValue(s.caldavPassword),
      orNull(s.caldavPrincipalUrl),
      orNull(s.caldavHomeUrl),
      s.calendarProvider,
      id,
    ],
  );
}

export async function markAccountNeedsReauth(id: string, message: string): Promise<void> {
  await ensureColumns(GUARDS.reauth);
  await write(
    `UPDATE accounts SET needs_reauth = 1, last_sync_error = $1, last_sync_error_at = unixepoch(),
       updated_at = unixepoch() WHERE id = $2`,
    [firstChars(message, SYNC_ERROR_LIMIT), id],
  );
}

export async function clearAccountReauthFlag(id: string): Promise<void> {
  await write(
    "UPDATE accounts SET needs_reauth = 0, last_sync_error = NULL, last_sync_error_at = NULL, updated_at = unixepoch() WHERE id = $1",
    [id],
  );
}

/** Notes a sync failure on the account; never fails, since it runs inside failure handling. */
export async function recordSyncError(id: string, message: string): Promise<void> {
  try {
    await write(
      "UPDATE accounts SET last_sync_error = $1, last_sync_error_at = unixepoch(), updated_at = unixepoch() WHERE id = $2",
      [firstChars(message, SYNC_ERROR_LIMIT), id],
    );
  } catch {
    // The sync's own error handling goes on regardless.
  }
}

export async function deleteAccount(id: string): Promise<void> {
  await write("DELETE FROM accounts WHERE id = $1", [id]);
}

export interface CascadeResult {
  tablesCleared: string[];
  rowsDeleted: number;
}

const quoteIdent = (name: string) => `"${name.replace(/"/g, '""')}"`;
const quoteLiteral = (text: string) => `'${text.replace(/'/g, "''")}'`;

// Only files inside the cache folder are removed: the paths come from the database, and a
// damaged or crafted row must not make this delete anything else in the data folder.
function isCachePath(p: string): boolean {
  return p.startsWith(ATTACHMENT_CACHE_DIR) && !p.split(/[\\/]/).includes("..") && p.length > ATTACHMENT_CACHE_DIR.length;
}

/** Deletes the account and every row of it in every table with an account_id, atomically. */
export async function deleteAccountCascade(id: string): Promise<CascadeResult> {
  const db = await getDb();
  const tables = await db.select<{ name: string }>(
    "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' AND name NOT IN ('migrations','accounts')",
  );
  const found: Array<{ table: string; count: number }> = [];
  for (const { name } of tables) {
    const columns = await db.select<{ name: string }>(`PRAGMA table_info(${quoteLiteral(name)})`);
    if (!columns.some((c) => c.name === "account_id")) continue;
    const rows = await db.select<{ n: number }>(`SELECT COUNT(*) as n FROM ${quoteIdent(name)} WHERE account_id = $1`, [id]);
    const count = Number(rows[0]?.n ?? 0);
    if (count > 0) found.push({ table: name, count });
  }
  const cached = found.some((f) => f.table === "attachments")
    ? await db.select<{ local_path: string }>(
        "SELECT local_path FROM attachments WHERE account_id = $1 AND local_path IS NOT NULL",
        [id],
      )
    : [];

  const statements: BatchStatement[] = [
    ...found.map((f) => ({ sql: `DELETE FROM ${quoteIdent(f.table)} WHERE account_id = $1`, params: [id] })),
    { sql: "DELETE FROM accounts WHERE id = $1", params: [id] },
  ];
  await serializeWrite(() => batchExecute(statements));

  // The cached copies would otherwise stay on disk with nothing left that points at them.
  for (const { local_path } of cached) {
    if (!isCachePath(local_path)) continue;
    try {
      await hostAppDataFiles.remove(local_path);
    } catch {
      // Already gone, or locked: the cache's own eviction no longer knows it, but nothing breaks.
    }
  }

  const tablesCleared = found.map((f) => `${f.table} (${f.count})`);
  const rowsDeleted = found.reduce((sum, f) => sum + f.count, 0);
  console.log(
    `[deleteAccountCascade] Account ${id}: removed ${rowsDeleted} rows across ${found.length} tables`,
    tablesCleared.join(", "),
  );
  return { tablesCleared, rowsDeleted };
}
