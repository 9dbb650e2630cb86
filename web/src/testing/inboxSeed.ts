/**
 * Inbox threads for the categorisation tests, written through the database layer so the same
 * seed runs on the stand-in and on `dariv-hostd`: one account, threads with their labels and
 * messages, and category rows.
 */
import { withTransaction } from "../core/db/database";

export const ACC = "acc-cat";
export const ME = "me@own.se";
export const DAY_MS = 24 * 60 * 60 * 1000;

export interface SeedMail {
  id: string;
  from?: string | null;
  to?: string | null;
  date: number;
  subject?: string | null;
  snippet?: string | null;
  listUnsubscribe?: string | null;
}

export interface SeedInboxThread {
  id: string;
  labels?: readonly string[];
  read?: boolean;
  /** Oldest first; one message from "sender@shop.example.com" when not given. */
  messages?: readonly SeedMail[];
  category?: { category: string; manual: boolean };
}

export async function seedInbox(threads: readonly SeedInboxThread[], account = ACC, email = ME): Promise<void> {
  await withTransaction(async (tx) => {
    await tx.execute("INSERT OR IGNORE INTO accounts (id, email) VALUES ($1, $2)", [account, email]);
    for (const [i, t] of threads.entries()) {
      const messages = t.messages ?? [{ id: `${t.id}-m`, from: "sender@shop.example.com", date: 1_700_000_000_000 + i * 1000, subject: `Subject ${t.id}` }];
      const last = messages.reduce((max, m) => Math.max(max, m.date), 0);
      await tx.execute(
        "INSERT INTO threads (id, account_id, subject, snippet, last_message_at, message_count, is_read) VALUES ($1, $2, $3, $4, $5, $6, $7)",
        [t.id, account, messages.at(-1)?.subject ?? null, messages.at(-1)?.snippet ?? null, last, messages.length, t.read ? 1 : 0],
      );
      for (const label of t.labels ?? ["INBOX"]) {
        await tx.execute("INSERT INTO thread_labels (thread_id, account_id, label_id) VALUES ($1, $2, $3)", [t.id, account, label]);
      }
      for (const m of messages) {
        await tx.execute(
          `INSERT INTO messages (id, account_id, thread_id, from_address, to_addresses, subject, snippet, date, list_unsubscribe)
           VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)`,
          [m.id, account, t.id, m.from ?? null, m.to ?? null, m.subject ?? null, m.snippet ?? null, m.date, m.listUnsubscribe ?? null],
        );
      }
      if (t.category) {
        await tx.execute("INSERT INTO thread_categories (account_id, thread_id, category, is_manual) VALUES ($1, $2, $3, $4)", [
          account,
          t.id,
          t.category.category,
          t.category.manual ? 1 : 0,
        ]);
      }
    }
  });
}

/** Threads t0…t{n-1}, each with one message, t0 the oldest. */
export const numberedThreads = (n: number, over: (i: number) => Partial<SeedInboxThread> = () => ({})): SeedInboxThread[] =>
  Array.from({ length: n }, (_, i) => ({ id: `t${String(i).padStart(3, "0")}`, ...over(i) }));
