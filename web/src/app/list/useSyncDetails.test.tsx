import { renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { advance, drive, seedAccount, seedLabels, sql, until, useFakeClock } from "../../testing/threadListSeed";
import { loadSyncDetails, useSyncDetails, type SyncDetails } from "./useSyncDetails";

const host = useSqliteHost({ migrated: true });
const console_ = captureConsole();

const A = "acc";
const B = "other";

useFakeClock();

interface StateRow {
  account?: string;
  folder: string;
  label: string | null;
  delta?: string | null;
  /** Milliseconds before the seeding; null for never. */
  agoMs?: number | null;
  /** The stored time itself, in place of `agoMs`. */
  syncedAt?: number;
  errorAt?: number | null;
}

/** Writes the rows; answers the time their ages count back from. */
async function seedStates(rows: readonly StateRow[]): Promise<number> {
  const now = Date.now();
  for (const r of rows) {
    const syncedAt = r.syncedAt ?? (r.agoMs == null ? null : now - r.agoMs);
    await sql(
      "INSERT INTO graph_folder_sync_state (account_id, folder_id, folder_label, delta_link, last_synced_at, last_error_at) VALUES ($1, $2, $3, $4, $5, $6)",
      [r.account ?? A, r.folder, r.label, r.delta === undefined ? "https://delta" : r.delta, syncedAt, r.errorAt ?? null],
    );
  }
  return now;
}

async function seedOps(account: string, statuses: readonly string[]): Promise<void> {
  for (const [i, status] of statuses.entries()) {
    await sql(
      "INSERT INTO pending_operations (id, account_id, operation_type, resource_id, params, status) VALUES ($1, $2, 'archive', $3, '{}', $4)",
      [`${account}-op${i}`, account, `t${i}`, status],
    );
  }
}

/** Reads of the folder list so far: one per details load. */
const folderReads = () =>
  host().calls.filter((c) => c.name === "plugin:sql|select" && String(c.args.query).includes("LEFT JOIN labels l")).length;

describe("loadSyncDetails", () => {
  it("lists the system folders by rank, then the others newest first, with names, cursors and counts", async () => {
    await seedAccount(A, "office365_api");
    await seedAccount(B, "office365_api");
    await seedLabels([{ id: "graph-projekt", name: "Projekt" }, { id: "graph-blank", name: "" }]);
    const seededAt = await seedStates([
      { folder: "f-trash", label: "TRASH", agoMs: 60_000 },
      { folder: "f-projekt", label: "graph-projekt", agoMs: 1_000 },
      { folder: "f-blank", label: "graph-blank", agoMs: 20_000 },
      { folder: "f-never", label: "graph-never", delta: null, agoMs: null, errorAt: 1 },
      { folder: "f-empty", label: "archive", delta: "", agoMs: 30_000 },
      { folder: "f-lost", label: null, syncedAt: 0 },
      { folder: "f-sent", label: "SENT", delta: null, agoMs: 2_000, errorAt: 1 },
      { folder: "f-inbox", label: "INBOX", agoMs: 4_000 },
      { account: B, folder: "f-b", label: "INBOX", delta: null, errorAt: 1 },
    ]);
    await seedOps(A, ["pending", "pending", "failed", "done"]);
    await seedOps(B, ["failed"]);

    const details = await drive(loadSyncDetails(A));
    expect(details.folders.map((f) => [f.folderLabel, f.displayName, f.hasDelta, f.lastSyncedAt === null ? null : seededAt - f.lastSyncedAt])).toEqual([
      ["INBOX", "Inkorg", true, 4_000],
      ["SENT", "Skickat", false, 2_000],
      ["TRASH", "Papperskorg", true, 60_000],
      ["graph-projekt", "Projekt", true, 1_000],
      // An empty label name falls back to the id's own name.
      ["graph-blank", "Annan mapp", true, 20_000],
      // The empty cursor of an emptied folder is no cursor; the lower-case archive ranks as any other.
      ["archive", "Arkiv", false, 30_000],
      // A time of 0 is no time, and a row without a label is still shown.
      ["(okänd)", "(okänd)", true, null],
      ["graph-never", "Annan mapp", false, null],
    ]);
    expect(details).toMatchObject({ pendingCount: 2, failedCount: 1, failingFolderCount: 2, activeFolderName: "Projekt" });
  });

  it("keeps ten folders and names no active folder when none finished in the last five seconds", async () => {
    await seedAccount(A, "office365_api");
    await seedStates(Array.from({ length: 12 }, (_, i) => ({ folder: `f${i}`, label: `graph-${i}`, agoMs: 5_000 + i * 1_000 })));
    const details = await drive(loadSyncDetails(A));
    expect(details.folders.map((f) => f.folderLabel)).toEqual(Array.from({ length: 10 }, (_, i) => `graph-${i}`));
    expect(details.activeFolderName).toBeNull();
  });

  it("gives an account without folder states an empty list and zero counts", async () => {
    await seedAccount(A, "imap");
    expect(await drive(loadSyncDetails(A))).toEqual({
      folders: [],
      pendingCount: 0,
      failedCount: 0,
      activeFolderName: null,
      failingFolderCount: 0,
    });
  });
});

describe("useSyncDetails", () => {
  const render = (accountId: string | null, open: boolean) =>
    renderHook(({ id, isOpen }: { id: string | null; isOpen: boolean }) => useSyncDetails(id, isOpen), {
      initialProps: { id: accountId, isOpen: open },
    });

  it("reads nothing while closed, polls every two seconds while open, and stops when closed or unmounted", async () => {
    await seedAccount(A, "office365_api");
    await seedStates([{ folder: "f-inbox", label: "INBOX" }]);
    const { result, rerender, unmount } = render(A, false);
    await advance(10_000);
    expect(folderReads()).toBe(0);
    expect(result.current).toBeNull();

    rerender({ id: A, isOpen: true });
    await until(() => result.current !== null, "the first details");
    expect(folderReads()).toBe(1);
    await advance(2_000);
    expect(folderReads()).toBe(2);
    await advance(2_000);
    expect(folderReads()).toBe(3);

    rerender({ id: A, isOpen: false });
    expect(result.current).toBeNull();
    await advance(10_000);
    expect(folderReads()).toBe(3);

    rerender({ id: A, isOpen: true });
    await until(() => folderReads() === 4, "the load on reopening");
    unmount();
    await advance(10_000);
    expect(folderReads()).toBe(4);
  });

  it("answers null without an account and never shows one account's late answer for another", async () => {
    await seedAccount(A, "office365_api");
    await seedAccount(B, "office365_api");
    await seedStates([{ folder: "fa", label: "INBOX" }, { account: B, folder: "fb", label: "SENT" }]);
    const seen: Array<SyncDetails | null> = [];
    const { result, rerender } = renderHook(
      ({ id }: { id: string | null }) => {
        const details = useSyncDetails(id, true);
        seen.push(details);
        return details;
      },
      { initialProps: { id: null as string | null } },
    );
    await advance(4_000);
    expect(result.current).toBeNull();
    expect(folderReads()).toBe(0);

    // A's first load is under way when the account changes.
    rerender({ id: A });
    rerender({ id: B });
    await until(() => result.current !== null, "B's details");
    expect(result.current?.folders.map((f) => f.folderLabel)).toEqual(["SENT"]);
    expect(seen.some((d) => d?.folders[0]?.folderLabel === "INBOX")).toBe(false);
  });

  it("keeps the last details when a load fails, and logs it", async () => {
    await seedAccount(A, "office365_api");
    await seedStates([{ folder: "f-inbox", label: "INBOX" }]);
    const { result } = render(A, true);
    await until(() => result.current !== null, "the first details");
    const first = result.current;

    await sql("DROP TABLE graph_folder_sync_state");
    await advance(2_000);
    await until(() => console_.lines.some((l) => l.startsWith("[useSyncDetails] load failed:")), "the warning");
    expect(result.current).toBe(first);
  });
});
