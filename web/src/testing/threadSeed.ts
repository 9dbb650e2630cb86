/**
 * Test data for the reading pane's loader: an account, threads and messages with the columns the
 * loader reads, written straight into the window's database.
 */
import { cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { debugLog } from "../core/debugLog";
import type { SqliteHost } from "./sqliteHost";
import { graphBackfillConversation, graphFetchMessageBody } from "../sync/graph/graphMessageFetch";
import { sql } from "./threadListSeed";
import { resetThreadBackfillForTests } from "../app/reading/threadBackfill";
import type { ThreadMessage } from "../app/reading/threadMessages";
import { useThreadMessages } from "../app/reading/useThreadMessages";

export const ACCOUNT = "acc";
export const OWN = "me@own.se";
export const T0 = Date.UTC(2025, 4, 6, 9, 0, 0);
export const MIN = 60_000;

export interface SeedMessage {
  id: string;
  thread: string;
  from?: string | null;
  name?: string | null;
  date: number;
  html?: string | null;
  text?: string | null;
  snippet?: string | null;
  messageId?: string | null;
  cc?: string | null;
  unsubscribe?: string | null;
  auth?: string | null;
}

export async function seedAccount(provider = "imap", id = ACCOUNT, email = OWN): Promise<void> {
  await sql("INSERT INTO accounts (id, email, provider) VALUES ($1, $2, $3)", [id, email, provider]);
}

export async function seedThread(id: string, count: number): Promise<void> {
  await sql("INSERT INTO threads (id, account_id, subject, last_message_at, message_count) VALUES ($1, $2, 'Ämne', $3, $4)", [
    id,
    ACCOUNT,
    T0,
    count,
  ]);
}

export async function seedMessages(messages: readonly SeedMessage[]): Promise<void> {
  for (const m of messages) {
    await sql(
      `INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, cc_addresses, subject, snippet, date,
         body_html, body_text, message_id_header, list_unsubscribe, auth_results)
       VALUES ($1, $2, $3, $4, $5, $6, $7, 'Ämne', $8, $9, $10, $11, $12, $13, $14)`,
      [
        m.id,
        ACCOUNT,
        m.thread,
        m.from === undefined ? "anna@kund.se" : m.from,
        m.name === undefined ? "Anna Kund" : m.name,
        OWN,
        m.cc ?? null,
        m.snippet ?? "",
        m.date,
        m.html === undefined ? "<p>hej</p>" : m.html,
        m.text ?? null,
        m.messageId ?? null,
        m.unsubscribe ?? null,
        m.auth ?? null,
      ],
    );
  }
}

export async function seedAttachment(id: string, messageId: string, filename: string | null): Promise<void> {
  await sql(
    "INSERT INTO attachments (id, message_id, account_id, filename, mime_type, size, is_inline) VALUES ($1, $2, $3, $4, 'application/pdf', 10, 0)",
    [id, messageId, ACCOUNT, filename],
  );
}

interface Props {
  account: string | null;
  thread: string | null;
}

/** Renders the loader and records every distinct list it handed out. */
export function open(thread: string | null, account: string | null = ACCOUNT) {
  const lists: ThreadMessage[][] = [];
  const view = renderHook(
    (p: Props) => {
      const got = useThreadMessages(p.account, p.thread);
      if (lists[lists.length - 1] !== got.messages) lists.push(got.messages);
      return got;
    },
    { initialProps: { account, thread } },
  );
  return { ...view, lists };
}

/** The thread reads the loader sent, by thread id. */
export const threadReads = (host: SqliteHost, thread: string) =>
  host.calls.filter(
    (c) =>
      c.name === "plugin:sql|select" &&
      String(c.args.query).includes("thread_id = $2 ORDER BY date ASC") &&
      (c.args.values as unknown[])[1] === thread,
  ).length;


/**
 * Every case of the file on fake timers, with the backfill's memory and the debug log cleared and
 * the Graph calls (which the file mocks: Graph has no test peer) answering that nothing was
 * fetched; after it, the timers run out, so that no backfill outlives its case. Call it before the
 * file's own `beforeEach`, which then runs after this one.
 */
export function useBackfillCases(): void {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    resetThreadBackfillForTests();
    debugLog.clear();
    vi.mocked(graphBackfillConversation).mockReset().mockResolvedValue(0);
    vi.mocked(graphFetchMessageBody).mockReset().mockResolvedValue(undefined as never);
  });
  afterEach(async () => {
    cleanup();
    await vi.runAllTimersAsync();
    vi.useRealTimers();
  });
}
