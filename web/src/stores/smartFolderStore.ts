import { create } from "zustand";
import { getDb } from "../core/db/database";
import { buildSmartFolderUnreadCountQuery } from "../core/search/searchSql";
import {
  DEFAULT_SMART_FOLDER_ICON,
  deleteSmartFolder,
  getSmartFolders,
  insertSmartFolder,
  toSmartFolder,
  updateSmartFolder,
  type SmartFolder,
  type SmartFolderChanges,
} from "../core/search/smartFolders";

export type { SmartFolder, SmartFolderChanges } from "../core/search/smartFolders";

interface SmartFolderState {
  folders: SmartFolder[];
  /** folder id → unread messages its query finds */
  unreadCounts: Record<string, number>;
  isLoading: boolean;
  loadFolders(accountId?: string | null): Promise<void>;
  createFolder(name: string, query: string, accountId?: string | null, icon?: string, color?: string | null): Promise<string>;
  updateFolder(id: string, changes: SmartFolderChanges): Promise<void>;
  deleteFolder(id: string): Promise<void>;
  refreshUnreadCounts(accountId?: string | null): Promise<void>;
}

export const useSmartFolderStore = create<SmartFolderState>()((set, get) => ({
  folders: [],
  unreadCounts: {},
  isLoading: false,

  loadFolders: async (accountId) => {
    set({ isLoading: true });
    try {
      const rows = await getSmartFolders(accountId);
      set({ folders: rows.map(toSmartFolder) });
    } catch (e) {
      // The sidebar keeps what it showed rather than going blank on a failed read.
      console.error("Failed to load smart folders:", e);
    } finally {
      set({ isLoading: false });
    }
  },

  createFolder: async (name, query, accountId, icon, color) => {
    const id = await insertSmartFolder({ name, query, accountId, icon, color });
    // Appended in creation order for now; the stored row has the column's default order and
    // takes its place among the others at the next load.
    set((s) => ({
      folders: [
        ...s.folders,
        {
          id,
          accountId: accountId ?? null,
          name,
          query,
          icon: icon ?? DEFAULT_SMART_FOLDER_ICON,
          color: color ?? null,
          isDefault: false,
          sortOrder: s.folders.length,
        },
      ],
    }));
    return id;
  },

  updateFolder: async (id, changes) => {
    await updateSmartFolder(id, changes);
    const given = Object.fromEntries(Object.entries(changes).filter(([, v]) => v !== undefined)) as SmartFolderChanges;
    set((s) => ({ folders: s.folders.map((f) => (f.id === id ? { ...f, ...given } : f)) }));
  },

  deleteFolder: async (id) => {
    await deleteSmartFolder(id);
    set((s) => {
      const { [id]: _gone, ...unreadCounts } = s.unreadCounts;
      return { folders: s.folders.filter((f) => f.id !== id), unreadCounts };
    });
  },

  refreshUnreadCounts: async (accountId) => {
    try {
      const db = await getDb();
      const counts: Record<string, number> = {};
      // One after another, published together: a badge never shows a half-refreshed set.
      for (const folder of get().folders) {
        try {
          const { sql, params } = buildSmartFolderUnreadCountQuery(folder.query, accountId ?? undefined);
          const rows = await db.select<{ count: unknown }>(sql, params);
          const count = rows[0]?.count;
          counts[folder.id] = typeof count === "number" ? count : 0;
        } catch {
          // A query the index refuses shows no badge instead of hiding every other folder's.
          counts[folder.id] = 0;
        }
      }
      set({ unreadCounts: counts });
    } catch (e) {
      console.error("Failed to refresh smart folder unread counts:", e);
    }
  },
}));
