/**
 * Test data for the mail list: threads with their labels, category and messages written straight
 * into the window's database, in a few multi-row statements so that a page of 500 and more is
 * quick to make on either host.
 */
import { act, cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { batchExecute } from "../core/db/batchExecute";
import type { BatchStatement } from "../core/data/statements";
import { chunked, numberedPlaceholders } from "../core/data/statements";

export const ACCOUNT = "acc";
export const OWN = "me@own.se";
/** A fixed day, so that list order never depends on the clock. */
export const T0 = Date.UTC(2025, 2, 3, 9, 0, 0);
export const MIN = 60_000;

export interface SeedMessage {
  id?: string;
  from?: string | null;
  name?: string | null;
  to?: string | null;
  /** Milliseconds; the thread's time by default. */
  date?: number;
}

export interface SeedThread {
  id: string;
  account?: string;
  subject?: string | null;
  /** The thread's last activity, milliseconds; the newest message's date when messages are given. */
  last?: number;
  read?: boolean;
  starred?: boolean;
  attachments?: boolean;
  pinned?: boolean;
  /** Seconds; marks the thread snoozed. */
  snoozeUntil?: number;
  /** Milliseconds. */
  returnedAt?: number;
  threat?: string;
  labels?: string[];
  category?: string;
  /** One message from `<id>@example.se` at the thread's time when left out. */
  messages?: SeedMessage[];
}

const ROWS_PER_INSERT = 50;

const run = (statements: BatchStatement[]) => drive(batchExecute(statements));

function insertRows(table: string, columns: string[], rows: unknown[][]): BatchStatement[] {
  return chunked(rows, ROWS_PER_INSERT).map((group) => ({
    sql: `INSERT INTO ${table} (${columns.join(", ")}) VALUES ${group
      .map((_, i) => `(${numberedPlaceholders(i * columns.length + 1, columns.length)})`)
      .join(", ")}`,
    params: group.flat(),
  }));
}

export async function seedThreads(threads: readonly SeedThread[]): Promise<void> {
  const threadRows: unknown[][] = [];
  const labelRows: unknown[][] = [];
  const categoryRows: unknown[][] = [];
  const messageRows: unknown[][] = [];
  for (const t of threads) {
    const account = t.account ?? ACCOUNT;
    const time = t.last ?? T0;
    const messages = (t.messages ?? [{}]).map((m, i) => ({
      id: m.id ?? `${t.id}-m${i}`,
      from: m.from === undefined ? `${t.id}@example.se` : m.from,
      name: m.name === undefined ? `Sender ${t.id}` : m.name,
      to: m.to ?? OWN,
      date: m.date ?? time,
    }));
    const last = t.messages ? Math.max(...messages.map((m) => m.date)) : time;
    threadRows.push([
      t.id,
      account,
      t.subject === undefined ? `Subject ${t.id}` : t.subject,
      last,
      messages.length,
      t.read ? 1 : 0,
      t.starred ? 1 : 0,
      t.attachments ? 1 : 0,
      t.snoozeUntil !== undefined ? 1 : 0,
      t.snoozeUntil ?? null,
      t.pinned ? 1 : 0,
      t.returnedAt ?? null,
      t.threat ?? null,
    ]);
    for (const label of t.labels ?? ["INBOX"]) labelRows.push([account, t.id, label]);
    if (t.category) categoryRows.push([account, t.id, t.category]);
    for (const m of messages) messageRows.push([m.id, account, t.id, m.from, m.name, m.to, t.subject ?? null, m.date, t.read ? 1 : 0]);
  }
  await run([
    ...insertRows(
      "threads",
      ["id", "account_id", "subject", "last_message_at", "message_count", "is_read", "is_starred", "has_attachments", "is_snoozed", "snooze_until", "is_pinned", "snooze_returned_at", "threat_level"],
      threadRows,
    ),
    ...insertRows("thread_labels", ["account_id", "thread_id", "label_id"], labelRows),
    ...insertRows("thread_categories", ["account_id", "thread_id", "category"], categoryRows),
    ...insertRows("messages", ["id", "account_id", "thread_id", "from_address", "from_name", "to_addresses", "subject", "date", "is_read"], messageRows),
  ]);
}

/** `count` inbox threads a minute apart, the first the newest. */
export function manyThreads(count: number, prefix = "n", over: Partial<SeedThread> = {}): SeedThread[] {
  return Array.from({ length: count }, (_, i) => ({ id: `${prefix}${i}`, last: T0 - i * MIN, ...over }));
}

export async function seedAccount(id: string, provider: string, email = `${id}@example.se`): Promise<void> {
  await run([{ sql: "INSERT INTO accounts (id, email, provider) VALUES ($1, $2, $3)", params: [id, email, provider] }]);
}

export async function seedLabels(labels: ReadonlyArray<{ id: string; name: string; account?: string; parent?: string | null; path?: string | null }>): Promise<void> {
  await run(
    insertRows(
      "labels",
      ["id", "account_id", "name", "type", "parent_remote_id", "imap_folder_path"],
      labels.map((l) => [l.id, l.account ?? ACCOUNT, l.name, "user", l.parent ?? null, l.path ?? null]),
    ),
  );
}

export async function sql(statement: string, params: unknown[] = []): Promise<void> {
  await run([{ sql: statement, params }]);
}

// Under fake timers a zero-delay timer set while timers run is due a millisecond later, so each
// host answer costs one millisecond of the fake clock.
const HOP_MS = 1;

/**
 * The work's result; with the timers faked, the clock is stepped (running the host's answers)
 * until it settles.
 */
export async function drive<T>(work: Promise<T>): Promise<T> {
  if (!vi.isFakeTimers()) return work;
  let done = false;
  const watched = work.finally(() => {
    done = true;
  });
  for (let i = 0; i < 500 && !done; i += 1) await vi.advanceTimersByTimeAsync(HOP_MS);
  return watched;
}

/**
 * With the timers faked, steps the clock (running the host's answers and the work waiting on
 * them) until `check` holds.
 */
export async function until(check: () => boolean, what = "the expected state"): Promise<void> {
  for (let i = 0; i < 500; i += 1) {
    if (check()) return;
    await act(() => vi.advanceTimersByTimeAsync(HOP_MS));
  }
  throw new Error(`never reached ${what}`);
}

/** With the timers faked, moves the clock on by exactly `ms`. */
export async function advance(ms: number): Promise<void> {
  await act(() => vi.advanceTimersByTimeAsync(ms));
}

/**
 * The timers and the date faked for each test of the calling suite (the clock stepped by
 * `advance` and `until`), and after each one the rendered trees unmounted and what they left
 * scheduled run out before the real timers come back.
 */
export function useFakeClock(): void {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  });
  afterEach(async () => {
    cleanup();
    await vi.runAllTimersAsync();
    vi.useRealTimers();
  });
}

