import { getDb } from "../db/database";

/** One stored calendar of an account. */
export interface DbCalendar {
  id: string;
  account_id: string;
  remote_id: string;
  display_name: string | null;
  is_primary: number;
  [column: string]: unknown;
}

/** The account's calendars, the primary one first. */
export async function getCalendarsForAccount(accountId: string): Promise<DbCalendar[]> {
  const db = await getDb();
  return db.select<DbCalendar>(
    "SELECT * FROM calendars WHERE account_id = $1 ORDER BY is_primary DESC, display_name ASC",
    [accountId],
  );
}
