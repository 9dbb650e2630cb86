/**
 * The compose-draft store (`compose_drafts`): crash-safe copies of what the composers hold.
 * Placeholder until the store lands: every write answers "not implemented: <name>" (the
 * composers' autosave logs it) and every read answers empty. Tests put a store keeping the
 * contract in its place.
 */

/** A stored draft with its payload parsed; `updated_at` in UNIX seconds. */
export interface StoredComposeDraft {
  id: string;
  account_id: string;
  payload: unknown;
  updated_at: number;
}

export interface ComposeDraftStore {
  /**
   * Inserts or replaces the row. Does nothing for an id deleted earlier in this run until it is
   * unmarked, so an autosave that fires after its window closed cannot bring the row back.
   */
  upsertComposeDraft(id: string, accountId: string, payload: object): Promise<void>;
  /** Deletes the row and marks the id discarded for this run. */
  deleteComposeDraft(id: string): Promise<void>;
  /** Forgets the discarded mark; pure in-memory. */
  unmarkDraftDiscarded(id: string): void;
  getComposeDraft(id: string): Promise<StoredComposeDraft | null>;
  /** Newest `updated_at` first. */
  listComposeDrafts(): Promise<StoredComposeDraft[]>;
}

const notImplemented = (name: string) => () => Promise.reject(new Error(`not implemented: ${name}`));

const PLACEHOLDER: ComposeDraftStore = {
  upsertComposeDraft: notImplemented("upsertComposeDraft"),
  deleteComposeDraft: notImplemented("deleteComposeDraft"),
  unmarkDraftDiscarded: () => undefined,
  getComposeDraft: () => Promise.resolve(null),
  listComposeDrafts: () => Promise.resolve([]),
};

let store: ComposeDraftStore = PLACEHOLDER;

export const upsertComposeDraft = (id: string, accountId: string, payload: object): Promise<void> =>
  store.upsertComposeDraft(id, accountId, payload);
export const deleteComposeDraft = (id: string): Promise<void> => store.deleteComposeDraft(id);
export const unmarkDraftDiscarded = (id: string): void => store.unmarkDraftDiscarded(id);
export const getComposeDraft = (id: string): Promise<StoredComposeDraft | null> => store.getComposeDraft(id);
export const listComposeDrafts = (): Promise<StoredComposeDraft[]> => store.listComposeDrafts();

/** Replaces the store for a test; null puts the placeholder back. */
export function setComposeDraftStoreForTests(replacement: ComposeDraftStore | null): void {
  store = replacement ?? PLACEHOLDER;
}
