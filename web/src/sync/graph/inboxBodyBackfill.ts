/**
 * Fetches the bodies the first pages of a Microsoft 365 sync left out, for the Inbox, newest
 * first, one at a time and only while the user is not busy, so the reading pane opens them at once
 * later without the back-fill ever competing with what the user is doing.
 */
import { getDb } from "../../core/db/database";
import { isUserBusy } from "../../core/userActivity";
import { graphFetchMessageBody } from "./graphMessageFetch";

const MAX_MESSAGES = 200;
const BUSY_STEP_MS = 300;
const AFTER_EACH_MS = 50;

let running = false;

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Answers how many bodies were fetched; 0 when a back-fill is already running. */
export async function backfillInboxBodies(accountId: string): Promise<number> {
  if (running) {
    console.log("[bodyBackfill] Already running — skipping");
    return 0;
  }
  running = true;
  try {
    const wanting = await (await getDb()).select<{ id: string }>(
      `SELECT m.id FROM messages m
        WHERE m.account_id = $1 AND m.body_html IS NULL AND m.body_text IS NULL
          AND EXISTS (SELECT 1 FROM thread_labels tl WHERE tl.account_id = m.account_id AND tl.thread_id = m.thread_id AND tl.label_id = 'INBOX')
        ORDER BY m.date DESC LIMIT ${MAX_MESSAGES}`,
      [accountId],
    );
    let fetched = 0;
    for (const { id } of wanting) {
      while (isUserBusy()) await pause(BUSY_STEP_MS);
      try {
        await graphFetchMessageBody(accountId, id);
        fetched++;
      } catch (e) {
        console.warn(`[bodyBackfill] ${id.slice(-20)} failed:`, e);
      }
      await pause(AFTER_EACH_MS);
    }
    if (fetched > 0 && typeof window !== "undefined") window.dispatchEvent(new Event("dariv-bodies-ready"));
    return fetched;
  } finally {
    running = false;
  }
}
