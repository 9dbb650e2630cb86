/**
 * Mail attachments for the Files view's cases and benchmarks: accounts, and one message (in a
 * thread of its own) per file unless a case shares them, written straight into the database.
 */
import { batchExecute, type BatchStatement } from "../core/db/batchExecute";

export interface SeedFile {
  id: string;
  filename: string | null;
  date: number;
  size?: number;
  mime?: string | null;
  inline?: boolean;
  account?: string;
  /** The message the file belongs to; by default one of its own. */
  message?: string;
  from?: string | null;
  name?: string | null;
  providerId?: string | null;
  localPath?: string | null;
}

export const FILE_ACCOUNT = "acc-files";

export async function seedFileAccounts(accounts: readonly { id: string; email: string }[]): Promise<void> {
  await batchExecute(
    accounts.map((a) => ({ sql: "INSERT INTO accounts (id, email, provider) VALUES ($1, $2, 'imap')", params: [a.id, a.email] })),
  );
}

/** Writes the files, their messages and threads; messages seen before in the same call are reused. */
export async function seedFiles(files: readonly SeedFile[], chunk = 500): Promise<void> {
  const seen = new Set<string>();
  let statements: BatchStatement[] = [];
  for (const f of files) {
    const account = f.account ?? FILE_ACCOUNT;
    const message = f.message ?? `m-${f.id}`;
    if (!seen.has(`${account}\n${message}`)) {
      seen.add(`${account}\n${message}`);
      statements.push(
        {
          sql: "INSERT OR IGNORE INTO threads (id, account_id, subject, last_message_at, message_count) VALUES ($1, $2, 'Filer', $3, 1)",
          params: [`t-${message}`, account, f.date],
        },
        {
          sql: `INSERT OR IGNORE INTO messages (id, account_id, thread_id, from_address, from_name, subject, date)
                VALUES ($1, $2, $3, $4, $5, 'Filer', $6)`,
          params: [message, account, `t-${message}`, f.from === undefined ? "anna@kund.se" : f.from, f.name === undefined ? "Anna Kund" : f.name, f.date],
        },
      );
    }
    statements.push({
      sql: `INSERT INTO attachments (id, message_id, account_id, filename, mime_type, size, is_inline, gmail_attachment_id, local_path)
            VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)`,
      params: [
        f.id,
        message,
        account,
        f.filename,
        f.mime === undefined ? "application/pdf" : f.mime,
        f.size ?? 60_000,
        f.inline ? 1 : 0,
        f.providerId === undefined ? `p-${f.id}` : f.providerId,
        f.localPath ?? null,
      ],
    });
    if (statements.length >= chunk) {
      await batchExecute(statements);
      statements = [];
    }
  }
  if (statements.length > 0) await batchExecute(statements);
}
