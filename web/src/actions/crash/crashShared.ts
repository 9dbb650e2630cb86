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

/** The queue every round starts with, besides the user's archive of t1. */
export const SEEDED: ReadonlyArray<[type: string, resource: string, params: Record<string, unknown>]> = [
  ["archive", "t-a", { threadId: "t-a", messageIds: ["1"] }],
  ["markRead", "t-c", { threadId: "t-c", messageIds: ["3"], read: true }],
  ["sendMessage", "s-1", { rawBase64Url: "UmF3", threadId: "s-1" }],
  ["archive", "t-b", { threadId: "t-b", messageIds: ["2"] }],
];
