import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { batchExecute } from "../core/db/batchExecute";
import { getDb, prewarmForTests, resetDbForTests } from "../core/db/database";
import { setSearchClockForTests } from "../core/search/clock";
import { updateSmartFolder } from "../core/search/smartFolders";
import { messageRow } from "../testing/searchTestPeers";
import { captureConsole, useSqliteHost } from "../testing/harness";
import { useSmartFolderStore, type SmartFolder } from "./smartFolderStore";
import { useTimeZone } from "../testing/timeZone";

const host = useSqliteHost({ migrated: true });
captureConsole();
const initial = useSmartFolderStore.getState();
const store = () => useSmartFolderStore.getState();
const exec = (sql: string, params: unknown[] = []) => batchExecute([{ sql, params }]);
const rows = async (sql: string, params: unknown[] = []) => (await getDb()).select<Record<string, unknown>>(sql, params);

useTimeZone("Europe/Stockholm");
beforeEach(async () => {
  useSmartFolderStore.setState(initial, true);
  // The seeded folders were made when the database was, well before anything the user adds.
  await exec("UPDATE smart_folders SET created_at = created_at - 3600");
});
afterEach(() => setSearchClockForTests(null));

const SEEDED: SmartFolder[] = [
  { id: "sf-unread", accountId: null, name: "Unread", query: "is:unread", icon: "MailOpen", color: null, isDefault: true, sortOrder: 0 },
  { id: "sf-attachments", accountId: null, name: "Has Attachments", query: "has:attachment", icon: "Paperclip", color: null, isDefault: true, sortOrder: 1 },
  { id: "sf-starred-recent", accountId: null, name: "Starred This Week", query: "is:starred after:__LAST_7_DAYS__", icon: "Star", color: null, isDefault: true, sortOrder: 2 },
];

describe("useSmartFolderStore", () => {
  it("loads the folders of every account, plus the given account's own", async () => {
    await exec("INSERT INTO smart_folders (id, account_id, name, query, sort_order) VALUES ('mine', 'a', 'Mine', 'from:x', 5), ('theirs', 'b', 'Theirs', 'from:y', 0)");
    await store().loadFolders();
    expect(store().folders).toEqual(SEEDED);
    await store().loadFolders("a");
    expect(store().folders.map((f) => f.id)).toEqual(["sf-unread", "sf-attachments", "sf-starred-recent", "mine"]);
    expect(store().isLoading).toBe(false);
  });

  it("appends a new folder at once, and places it by its stored order at the next load", async () => {
    await store().loadFolders();
    const id = await store().createFolder("Boss", "from:boss");
    expect(store().folders[3]).toEqual({ id, accountId: null, name: "Boss", query: "from:boss", icon: "Search", color: null, isDefault: false, sortOrder: 3 });
    expect(await rows("SELECT account_id, icon, color, sort_order, is_default FROM smart_folders WHERE id = $1", [id])).toEqual([
      { account_id: null, icon: "Search", color: null, sort_order: 0, is_default: 0 },
    ]);
    const other = await store().createFolder("Red", "label:x", "a", "Tag", "#f00");
    expect(store().folders[4]).toMatchObject({ id: other, accountId: "a", icon: "Tag", color: "#f00", sortOrder: 4 });

    await store().loadFolders();
    expect(store().folders.map((f) => f.name)).toEqual(["Unread", "Boss", "Has Attachments", "Starred This Week"]);
  });

  it("updates only the fields given, and sends nothing when none is", async () => {
    await store().loadFolders();
    await store().updateFolder("sf-unread", { name: "Oläst", color: "#0f0" });
    expect(store().folders[0]).toEqual({ ...SEEDED[0], name: "Oläst", color: "#0f0" });
    expect(await rows("SELECT name, query, icon, color FROM smart_folders WHERE id = 'sf-unread'")).toEqual([
      { name: "Oläst", query: "is:unread", icon: "MailOpen", color: "#0f0" },
    ]);
    const batches = host().count("db_execute_batch");
    await updateSmartFolder("sf-unread", {});
    await store().updateFolder("sf-unread", { name: undefined });
    expect(host().count("db_execute_batch")).toBe(batches);
    expect(store().folders[0]?.name).toBe("Oläst");
  });

  it("counts each folder's unread mail, publishes the counts together, and drops a deleted folder's count", async () => {
    const now = Date.parse("2024-06-15T10:00:00Z");
    setSearchClockForTests(() => now);
    const day = 86_400_000;
    await batchExecute([
      messageRow({ id: "u-old", date: now - 30 * day }),
      messageRow({ id: "u-starred", starred: true, date: now - 2 * day }),
      messageRow({ id: "u-starred-old", starred: true, date: now - 8 * day }),
      messageRow({ id: "r-starred", starred: true, read: true, date: now - day }),
      messageRow({ id: "u-other", account: "b", starred: true, date: now - day }),
      { sql: "INSERT INTO attachments (id, message_id, account_id, is_inline) VALUES ('x', 'u-old', 'a', 0), ('y', 'r-starred', 'a', 0)", params: [] },
    ]);
    await store().loadFolders("a");
    await store().createFolder("Read", "is:read");
    const seen: Array<Record<string, number>> = [];
    const stop = useSmartFolderStore.subscribe((s, before) => {
      if (s.unreadCounts !== before.unreadCounts) seen.push(s.unreadCounts);
    });
    try {
      await store().refreshUnreadCounts("a");
    } finally {
      stop();
    }
    const readId = store().folders[3]?.id as string;
    const counts = { "sf-unread": 3, "sf-attachments": 1, "sf-starred-recent": 1, [readId]: 0 };
    expect(seen).toEqual([counts]);

    await store().refreshUnreadCounts();
    expect(store().unreadCounts["sf-unread"]).toBe(4);

    const selects = host().count("plugin:sql|select");
    await store().deleteFolder("sf-attachments");
    expect(host().count("plugin:sql|select")).toBe(selects);
    expect(store().folders.map((f) => f.id)).toEqual(["sf-unread", "sf-starred-recent", readId]);
    expect(store().unreadCounts).toEqual({ "sf-unread": 4, "sf-starred-recent": 2, [readId]: 0 });
    expect(await rows("SELECT id FROM smart_folders WHERE id = 'sf-attachments'")).toEqual([]);
  });

  it("gives 0 for a folder whose count fails, and keeps the old counts when the database is out of reach", async () => {
    await batchExecute([messageRow({ id: "u", date: 1 })]);
    await store().loadFolders();
    await exec("DROP TABLE attachments");
    await store().refreshUnreadCounts();
    expect(store().unreadCounts).toEqual({ "sf-unread": 1, "sf-attachments": 0, "sf-starred-recent": 0 });

    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    resetDbForTests();
    host().failNext("plugin:sql|load", "database is locked");
    const before = store().unreadCounts;
    await store().refreshUnreadCounts();
    expect(store().unreadCounts).toBe(before);
    expect(error).toHaveBeenCalledWith("Failed to refresh smart folder unread counts:", "database is locked");
  });

  it("keeps the list when a load fails", async () => {
    await store().loadFolders();
    await prewarmForTests();
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    host().failNext("plugin:sql|select", "disk I/O error");
    await store().loadFolders("a");
    expect(store().folders).toEqual(SEEDED);
    expect(store().isLoading).toBe(false);
    expect(error).toHaveBeenCalledWith("Failed to load smart folders:", "disk I/O error");
  });
});
