/**
 * A compose-draft store in memory that keeps the real store's contract, its discarded set
 * included, and records every call so a test can see what a composer asked for.
 */
import type { ComposeDraftStore, StoredComposeDraft } from "../core/data/composeDrafts";

export type DraftStoreCall = ["upsert", string, unknown] | ["delete", string] | ["unmark", string];

export interface MemoryComposeDraftStore extends ComposeDraftStore {
  rows: Map<string, StoredComposeDraft>;
  discarded: Set<string>;
  calls: DraftStoreCall[];
}

export function createMemoryComposeDraftStore(now: () => number = () => Math.floor(Date.now() / 1000)): MemoryComposeDraftStore {
  const rows = new Map<string, StoredComposeDraft>();
  const discarded = new Set<string>();
  const calls: DraftStoreCall[] = [];
  // Payloads travel as JSON text in the real store: a stored copy never shares objects with the caller.
  const throughJson = (value: unknown): unknown => JSON.parse(JSON.stringify(value)) as unknown;
  return {
    rows,
    discarded,
    calls,
    upsertComposeDraft(id, accountId, payload) {
      calls.push(["upsert", id, throughJson(payload)]);
      if (!discarded.has(id)) rows.set(id, { id, account_id: accountId, payload: throughJson(payload), updated_at: now() });
      return Promise.resolve();
    },
    deleteComposeDraft(id) {
      calls.push(["delete", id]);
      rows.delete(id);
      discarded.add(id);
      return Promise.resolve();
    },
    unmarkDraftDiscarded(id) {
      calls.push(["unmark", id]);
      discarded.delete(id);
    },
    getComposeDraft(id) {
      return Promise.resolve(rows.get(id) ?? null);
    },
    listComposeDrafts() {
      return Promise.resolve([...rows.values()].sort((a, b) => b.updated_at - a.updated_at));
    },
  };
}
