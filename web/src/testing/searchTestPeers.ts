/**
 * Test helper for the search tests: the fixtures written through the host's own batch road, so
 * the index triggers run in the SQLite that later reads them. Every full-text case runs on both
 * hosts (`MIGRATED_PEERS` of `web/src/testing/dbPeers.ts`): the stand-in, and `dariv-hostd` on
 * Debian's SQLite with its trigram tokenizer.
 */
import { batchExecute, type BatchStatement } from "../core/db/batchExecute";
import type { DbPeer } from "./dbPeers";

/** The read statements the peer has run since `from` (an index into its calls). */
export function selectsSince(peer: DbPeer, from = 0): string[] {
  return peer.bridge.calls
    .slice(from)
    .filter((c) => c.name === "plugin:sql|select")
    .map((c) => String((c.args as { query?: unknown }).query));
}

export interface FixtureMessage {
  id: string;
  account?: string;
  thread?: string;
  fromAddress?: string | null;
  fromName?: string | null;
  to?: string | null;
  subject?: string | null;
  snippet?: string | null;
  body?: string | null;
  /** ms */
  date: number;
  read?: boolean;
  starred?: boolean;
}

export function messageRow(m: FixtureMessage): BatchStatement {
  return {
    sql: `INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, subject, snippet, body_text, date, is_read, is_starred)
          VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)`,
    params: [
      m.id,
      m.account ?? "a",
      m.thread ?? `t-${m.id}`,
      m.fromAddress === undefined ? `${m.id}@sender.test` : m.fromAddress,
      m.fromName ?? null,
      m.to ?? "me@a.test",
      m.subject ?? null,
      m.snippet ?? null,
      m.body ?? null,
      m.date,
      m.read ? 1 : 0,
      m.starred ? 1 : 0,
    ],
  };
}

/** Writes the statements through the host as one batch. */
export async function seed(statements: BatchStatement[]): Promise<void> {
  await batchExecute(statements);
}
