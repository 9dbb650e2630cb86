/** What the crash test's parent and its child processes agree on. */
import type { DbPendingOperation } from "../../core/queue/pendingOperations";

export interface ProviderCallRecord {
  method: string;
  resource: string;
}

export interface RecoveryReport {
  dir: string;
  /** The queue as the crash left it. */
  before: Array<Pick<DbPendingOperation, "operation_type" | "resource_id" | "status" | "next_retry_at">>;
  after: Array<Pick<DbPendingOperation, "operation_type" | "resource_id" | "status" | "error_message">>;
  calls: ProviderCallRecord[];
  /** Calls of t1's archive made before its write-ahead row was due. */
  early: number;
  /** Resources whose call started while another call for them was still running. */
  overlaps: string[];
}

/**
 * Beside a round's data folder, the wall-clock time (ms) of its kill: its recovery runs on a clock
 * of its own from there, as a window opened just after the crash, however long the other rounds
 * take on a busy machine before it. On the real clock a slow run would pass the write-ahead row's
 * due time before the recovery even starts.
 */
export const KILLED_AT = "killed-at";

/** The queue every round starts with, besides the user's archive of t1. */
export const SEEDED: ReadonlyArray<[type: string, resource: string, params: Record<string, unknown>]> = [
  ["archive", "t-a", { threadId: "t-a", messageIds: ["1"] }],
  ["markRead", "t-c", { threadId: "t-c", messageIds: ["3"], read: true }],
  ["sendMessage", "s-1", { rawBase64Url: "UmF3", threadId: "s-1" }],
  ["archive", "t-b", { threadId: "t-b", messageIds: ["2"] }],
];
