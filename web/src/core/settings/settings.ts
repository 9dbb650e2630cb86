import { getDb } from "../db/database";
import { decryptValue, encryptValue, isEncryptedValue } from "./crypto";

export async function getSetting(key: string): Promise<string | null> {
  const db = await getDb();
  const rows = await db.select<{ value: string }>("SELECT value FROM settings WHERE key = $1", [key]);
  return rows[0]?.value ?? null;
}

export async function setSetting(key: string, value: string): Promise<void> {
  const db = await getDb();
  await db.execute("INSERT INTO settings (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = $2", [key, value]);
}

export async function getAllSettings(): Promise<Record<string, string>> {
  const db = await getDb();
  const rows = await db.select<{ key: string; value: string }>("SELECT key, value FROM settings");
  return Object.fromEntries(rows.map((r) => [r.key, r.value]));
}

/**
 * The plain value of a secret setting. A value that cannot be decrypted (another machine's key,
 * damaged text) reads as stored rather than failing the caller.
 */
export async function getSecureSetting(key: string): Promise<string | null> {
  const stored = await getSetting(key);
  if (!stored) return null;
  if (isEncryptedValue(stored)) {
    try {
      return await decryptValue(stored);
    } catch {
      return stored;
    }
  }
  // A secret found in the clear (written before encryption existed, or by hand) is sealed now.
  // The update only applies while the row still holds that same text, so a newer value written
  // meanwhile is never overwritten.
  try {
    const sealed = await encryptValue(stored);
    const db = await getDb();
    await db.execute("UPDATE settings SET value = $1 WHERE key = $2 AND value = $3", [sealed, key, stored]);
  } catch {
    // Without a usable key the value stays as it is; reading it must still work.
  }
  return stored;
}

export async function setSecureSetting(key: string, value: string): Promise<void> {
  await setSetting(key, await encryptValue(value));
}
