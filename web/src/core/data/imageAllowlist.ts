/**
 * Senders whose remote images an account always loads. Rows are only ever added here; they go
 * with their account.
 */
import { getDb } from "../db/database";
import { getSetting } from "../settings/settings";
import { normalizeEmail } from "./addresses";

/** Whether remote content waits for the reader: on unless the setting is exactly "false". */
export async function remoteImagesBlocked(): Promise<boolean> {
  return (await getSetting("block_remote_images")) !== "false";
}

/** Which of the addresses the account has allow-listed, in their stored (normalised) form. */
export async function getAllowlistedSenders(accountId: string, addresses: readonly string[]): Promise<Set<string>> {
  if (addresses.length === 0) return new Set();
  const normalized = addresses.map(normalizeEmail);
  const placeholders = normalized.map((_, i) => `$${i + 2}`).join(", ");
  const db = await getDb();
  const rows = await db.select<{ sender_address: string }>(
    `SELECT sender_address FROM image_allowlist WHERE account_id = $1 AND sender_address IN (${placeholders})`,
    [accountId, ...normalized],
  );
  return new Set(rows.map((row) => row.sender_address));
}

/** Allow-lists the sender for the account; a sender already present is left as it is. */
export async function addAllowlistedSender(accountId: string, address: string): Promise<void> {
  const db = await getDb();
  await db.execute("INSERT OR IGNORE INTO image_allowlist (id, account_id, sender_address) VALUES ($1, $2, $3)", [
    crypto.randomUUID(),
    accountId,
    normalizeEmail(address),
  ]);
}
