import { getDb, selectFirstBy } from "../db/database";

/** One stored calendar of an account. */
export interface DbCalendar {
  id: string;
  account_id: string;
  provider: string;
  remote_id: string;
  display_name: string | null;
  color: string | null;
  is_primary: number;
  is_visible: number;
  sync_token: string | null;
  ctag: string | null;
  created_at: number;
  updated_at: number;
}

export interface CalendarFields {
  accountId: string;
  /** The type of the provider that listed the calendar. */
  provider: string;
  remoteId: string;
  displayName: string | null;
  color: string | null;
  isPrimary: boolean;
}

/**
 * Stores a calendar a provider listed and answers its local id. A calendar seen before keeps its
 * provider, visibility and sync cursors: only what the provider shows of it is refreshed.
 */
export async function upsertCalendar(fields: CalendarFields): Promise<string> {
  const db = await getDb();
  const id = crypto.randomUUID();
  await db.execute(
    `INSERT INTO calendars (id, account_id, provider, remote_id, display_name, color, is_primary)
     VALUES ($1, $2, $3, $4, $5, $6, $7)
     ON CONFLICT(account_id, remote_id) DO UPDATE SET
       display_name = excluded.display_name, color = excluded.color, is_primary = excluded.is_primary,
       updated_at = unixepoch()`,
    [id, fields.accountId, fields.provider, fields.remoteId, fields.displayName, fields.color, fields.isPrimary ? 1 : 0],
  );
  const row = await selectFirstBy<{ id: string }>("SELECT id FROM calendars WHERE account_id = $1 AND remote_id = $2", [
    fields.accountId,
    fields.remoteId,
  ]);
  return row?.id ?? id;
}

const ORDER = "ORDER BY is_primary DESC, display_name ASC";

/** The account's calendars, the primary one first. */
export async function getCalendarsForAccount(accountId: string): Promise<DbCalendar[]> {
  const db = await getDb();
  return db.select<DbCalendar>(`SELECT * FROM calendars WHERE account_id = $1 ${ORDER}`, [accountId]);
}

/** The calendars views, sync and reminders use. */
export async function getVisibleCalendars(accountId: string): Promise<DbCalendar[]> {
  const db = await getDb();
  return db.select<DbCalendar>(`SELECT * FROM calendars WHERE account_id = $1 AND is_visible = 1 ${ORDER}`, [accountId]);
}

export async function setCalendarVisibility(calendarId: string, visible: boolean): Promise<void> {
  const db = await getDb();
  await db.execute("UPDATE calendars SET is_visible = $1, updated_at = unixepoch() WHERE id = $2", [visible ? 1 : 0, calendarId]);
}

export async function updateCalendarSyncToken(calendarId: string, syncToken: string | null, ctag?: string | null): Promise<void> {
  const db = await getDb();
  await db.execute("UPDATE calendars SET sync_token = $1, ctag = $2, updated_at = unixepoch() WHERE id = $3", [
    syncToken,
    ctag ?? null,
    calendarId,
  ]);
}

export function getCalendarById(calendarId: string): Promise<DbCalendar | null> {
  return selectFirstBy<DbCalendar>("SELECT * FROM calendars WHERE id = $1", [calendarId]);
}
