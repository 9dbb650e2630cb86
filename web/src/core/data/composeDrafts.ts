/**
 * The compose-draft store (`compose_drafts`): crash-safe copies of what the compose windows hold,
 * written while the user types and reopened after a restart. Tests may put a store keeping the
 * same contract in its place.
 */
import { getDb } from "../db/database";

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

/** The parts of a draft payload that decide whether anything in it is worth keeping. */
export interface DraftContent {
  to: readonly unknown[];
  cc: readonly unknown[];
  bcc: readonly unknown[];
  subject: string;
  bodyHtml: string;
  attachments: readonly unknown[];
}

/** Whether stored body HTML holds any text worth keeping: tags gone, no-break spaces blank. */
export function bodyHoldsText(html: string): boolean {
  return html.replace(/<[^>]*>/g, "").replace(/&nbsp;/g, " ").trim() !== "";
}

/** Nothing in the payload a user would miss: no recipient, blank subject, no body text, no file. */
export function draftIsEmpty(payload: DraftContent): boolean {
  return (
    payload.to.length === 0 &&
    payload.cc.length === 0 &&
    payload.bcc.length === 0 &&
    payload.subject.trim() === "" &&
    !bodyHoldsText(payload.bodyHtml) &&
    payload.attachments.length === 0
  );
}

interface DraftRow {
  id: string;
  account_id: string;
  payload: string;
  updated_at: number;
}

const SELECT_DRAFTS = "SELECT id, account_id, payload, updated_at FROM compose_drafts";

/** The store on the database file; its discarded set lives as long as the window. */
export function createDatabaseComposeDraftStore(): ComposeDraftStore {
  const discarded = new Set<string>();

  async function deleteDraft(id: string): Promise<void> {
    discarded.add(id);
    const db = await getDb();
    await db.execute("DELETE FROM compose_drafts WHERE id = $1", [id]);
  }

  // A row whose payload no longer parses can never be reopened: it goes, and its id with it.
  async function parsed(rows: DraftRow[]): Promise<StoredComposeDraft[]> {
    const out: StoredComposeDraft[] = [];
    for (const row of rows) {
      let payload: unknown;
      try {
        payload = JSON.parse(row.payload) as unknown;
      } catch {
        console.warn("[composeDrafts] dropping a draft whose payload does not parse:", row.id);
        await deleteDraft(row.id);
        continue;
      }
      out.push({ id: row.id, account_id: row.account_id, payload, updated_at: Number(row.updated_at) });
    }
    return out;
  }

  return {
    async upsertComposeDraft(id, accountId, payload) {
      if (discarded.has(id)) return;
      const db = await getDb();
      await db.execute(
        `INSERT INTO compose_drafts (id, account_id, payload, updated_at) VALUES ($1, $2, $3, unixepoch())
         ON CONFLICT(id) DO UPDATE SET payload = excluded.payload, updated_at = unixepoch()`,
        [id, accountId, JSON.stringify(payload)],
      );
      // A delete that came while the write was on its way has already run: undo the write.
      if (discarded.has(id)) await db.execute("DELETE FROM compose_drafts WHERE id = $1", [id]);
    },
    deleteComposeDraft: deleteDraft,
    unmarkDraftDiscarded(id) {
      discarded.delete(id);
    },
    async getComposeDraft(id) {
      const db = await getDb();
      const rows = await db.select<DraftRow>(`${SELECT_DRAFTS} WHERE id = $1`, [id]);
      return (await parsed(rows))[0] ?? null;
    },
    async listComposeDrafts() {
      const db = await getDb();
      return parsed(await db.select<DraftRow>(`${SELECT_DRAFTS} ORDER BY updated_at DESC`));
    },
  };
}

let real = createDatabaseComposeDraftStore();
let store: ComposeDraftStore = real;

export const upsertComposeDraft = (id: string, accountId: string, payload: object): Promise<void> =>
  store.upsertComposeDraft(id, accountId, payload);
export const deleteComposeDraft = (id: string): Promise<void> => store.deleteComposeDraft(id);
export const unmarkDraftDiscarded = (id: string): void => store.unmarkDraftDiscarded(id);
export const getComposeDraft = (id: string): Promise<StoredComposeDraft | null> => store.getComposeDraft(id);
export const listComposeDrafts = (): Promise<StoredComposeDraft[]> => store.listComposeDrafts();

/** Replaces the store for a test; null puts a fresh database store back (an empty discarded set). */
export function setComposeDraftStoreForTests(replacement: ComposeDraftStore | null): void {
  if (!replacement) real = createDatabaseComposeDraftStore();
  store = replacement ?? real;
}
