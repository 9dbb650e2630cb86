/**
 * The addresses an account may send as (send-as identities). The rows come from the provider;
 * the application only lists them, picks one for a mail, and moves the default flag.
 */
import { getDb } from "../db/database";
import { executeTogether } from "./statements";

/** A `send_as_aliases` row as stored. */
export interface DbSendAsAlias {
  id: string;
  account_id: string;
  email: string;
  display_name: string | null;
  reply_to_address: string | null;
  signature_id: string | null;
  is_primary: number;
  is_default: number;
  treat_as_alias: number;
  verification_status: string;
  created_at: number;
}

export interface SendAsAlias {
  id: string;
  accountId: string;
  email: string;
  displayName: string | null;
  replyToAddress: string | null;
  signatureId: string | null;
  isPrimary: boolean;
  isDefault: boolean;
  treatAsAlias: boolean;
  verificationStatus: string;
}

/** The account's identities, the primary one first, then by address. */
export async function getSendAsAliases(accountId: string): Promise<DbSendAsAlias[]> {
  const db = await getDb();
  return db.select<DbSendAsAlias>(
    "SELECT * FROM send_as_aliases WHERE account_id = $1 ORDER BY is_primary DESC, email",
    [accountId],
  );
}

export function toSendAsAlias(row: DbSendAsAlias): SendAsAlias {
  return {
    id: row.id,
    accountId: row.account_id,
    email: row.email,
    displayName: row.display_name ?? null,
    replyToAddress: row.reply_to_address ?? null,
    signatureId: row.signature_id ?? null,
    isPrimary: row.is_primary === 1,
    isDefault: row.is_default === 1,
    treatAsAlias: row.treat_as_alias === 1,
    verificationStatus: row.verification_status,
  };
}

/**
 * Both statements go in one batch, so no reader sees the account between the clearing and the
 * setting. An alias id of another account matches nothing and leaves the account without a default.
 */
export async function setDefaultSendAsAlias(accountId: string, aliasId: string): Promise<void> {
  await executeTogether([
    { sql: "UPDATE send_as_aliases SET is_default = 0 WHERE account_id = $1", params: [accountId] },
    { sql: "UPDATE send_as_aliases SET is_default = 1 WHERE id = $1 AND account_id = $2", params: [aliasId, accountId] },
  ]);
}

/**
 * The identity to answer from: the first one that the mail was sent to, else the default, the
 * primary, the first. Entries are compared whole, so "Name <addr>" never matches; callers pass
 * bare addresses joined with ", ". With empty texts this is also the choice for a new mail.
 */
export function pickReplyAlias(aliases: readonly SendAsAlias[], toText: string, ccText: string): SendAsAlias | null {
  if (aliases.length === 0) return null;
  const recipients = new Set(
    `${toText},${ccText}`
      .split(",")
      .map((piece) => piece.trim().toLowerCase())
      .filter((piece) => piece !== ""),
  );
  if (recipients.size > 0) {
    const addressed = aliases.find((a) => recipients.has(a.email.toLowerCase()));
    if (addressed) return addressed;
  }
  return aliases.find((a) => a.isDefault) ?? aliases.find((a) => a.isPrimary) ?? aliases[0] ?? null;
}
