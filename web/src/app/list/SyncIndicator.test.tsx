import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { i18n, useT } from "../../locales";
import { useSqliteHost } from "../../testing/harness";
import type { SyncStatus } from "../reading/useConnectionStatus";
import { formatAgo } from "./formatAgo";
import { SyncIndicator, syncLabel } from "./SyncIndicator";
import { advance, seedAccount, sql, until, useFakeClock } from "../../testing/threadListSeed";

const S = 1000;
const MIN = 60 * S;
const H = 60 * MIN;

/** The translator outside a component: the same function `useT` hands out. */
const t = ((id, values) => i18n._(id, values)) as ReturnType<typeof useT>;

afterEach(() => {
  act(() => i18n.activate("en"));
});

describe("formatAgo", () => {
  it.each([
    { ms: -5 * S, text: "0 s ago" },
    { ms: 0, text: "0 s ago" },
    { ms: 59.4 * S, text: "59 s ago" },
    // The seconds are rounded first: 60 s is a minute.
    { ms: 59.6 * S, text: "1 min ago" },
    { ms: 59.4 * MIN, text: "59 min ago" },
    { ms: 89 * MIN, text: "1 h ago" },
    { ms: 90 * MIN, text: "2 h ago" },
    { ms: 23 * H + 29 * MIN, text: "23 h ago" },
    { ms: 23 * H + 31 * MIN, text: "1 day ago" },
    { ms: 36 * H, text: "2 days ago" },
    { ms: 400 * 24 * H, text: "400 days ago" },
  ])("$ms ms → $text", ({ ms, text }) => {
    expect(formatAgo(t, ms)).toBe(text);
  });

  it("follows the language", () => {
    i18n.activate("sv");
    expect(formatAgo(t, 3 * 24 * H)).toBe("3 dagar sedan");
    i18n.activate("de");
    expect(formatAgo(t, 5 * MIN)).toBe("vor 5 Min.");
  });
});

describe("syncLabel", () => {
  const NOW = Date.UTC(2025, 2, 3, 9, 0, 0);
  it.each<{ state: SyncStatus; text: string }>([
    { state: { kind: "online", lastSyncedAt: NOW - 5 * S }, text: "Synced 5 s ago" },
    { state: { kind: "online", lastSyncedAt: 0 }, text: "Not synced yet" },
    { state: { kind: "syncing", progress: 0.1 }, text: "Syncing… 10%" },
    { state: { kind: "syncing", progress: 0.456, note: "Hämtar mappar" }, text: "Syncing… 46%" },
    { state: { kind: "offline", since: NOW - 90 * S }, text: "Offline since 2 min ago" },
  ])("$text", ({ state, text }) => {
    expect(syncLabel(t, state, NOW)).toBe(text);
  });
});

describe("SyncIndicator", () => {
  const host = useSqliteHost({ migrated: true });
  const ACC = "acc";

  useFakeClock();

  const detailReads = () =>
    host().calls.filter((c) => c.name === "plugin:sql|select" && String(c.args.query).includes("graph_folder_sync_state")).length;
  const button = () => screen.getByRole("button");
  const popover = () => screen.getByRole("dialog");

  async function folderState(folder: string, label: string, syncedAt: number | null, delta: string | null = "https://delta") {
    await sql(
      "INSERT INTO graph_folder_sync_state (account_id, folder_id, folder_label, delta_link, last_synced_at) VALUES ($1, $2, $3, $4, $5)",
      [ACC, folder, label, delta, syncedAt],
    );
  }

  it("is a dot with the label as tool tip and name, and reads nothing until opened", async () => {
    await seedAccount(ACC, "office365_api");
    render(<SyncIndicator state={{ kind: "offline", since: Date.now() - 90 * S }} accountId={ACC} />);
    const dot = button();
    expect(dot.getAttribute("title")).toBe("Offline since 2 min ago");
    expect(dot.getAttribute("aria-label")).toBe("Offline since 2 min ago");
    expect(dot.querySelector(".v2-sync-dot.offline")).not.toBeNull();
    await advance(10 * S);
    expect(detailReads()).toBe(0);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("names the folder synced a moment ago while syncing, and the phase note again five seconds later", async () => {
    await seedAccount(ACC, "office365_api");
    await folderState("f-inbox", "INBOX", Date.now() - 3 * S);
    await folderState("f-sent", "SENT", Date.now() - 10 * MIN, null);
    await folderState("f-new", "graph-new", null);
    render(<SyncIndicator state={{ kind: "syncing", progress: 0.456, note: "Hämtar mappar" }} accountId={ACC} />);
    fireEvent.click(button());
    await until(() => screen.queryByText("Backfilling Inkorg…") !== null, "the active folder");

    const lines = within(popover()).getAllByRole("listitem");
    expect(lines.map((l) => l.textContent)).toEqual(["Inkorg3 s ago", "Skickat10 min ago", "Annan mapppending"]);
    // No cursor: a grey dot.
    const dots = lines.map((l) => l.querySelector<HTMLElement>(".v2-sync-dot"));
    expect(dots.map((d) => [d?.className, d?.style.background])).toEqual([
      ["v2-sync-dot online", ""],
      ["v2-sync-dot offline", "var(--v2-text-dim, #8A8A82)"],
      ["v2-sync-dot online", ""],
    ]);
    expect(within(popover()).getByText("Last sync per folder")).toBeTruthy();
    expect(screen.queryByText("All changes are saved locally first and sync when ready.")).toBeNull();

    // The next poll comes more than five seconds after that folder's sync.
    await advance(2 * S);
    await until(() => screen.queryByText("Backfilling Hämtar mappar…") !== null, "the phase note");
  });

  it("shows queued and failed actions and folders waiting to retry, in the warning colour, when offline", async () => {
    await seedAccount(ACC, "office365_api");
    await folderState("f-broken", "graph-broken", null, null);
    await sql("UPDATE graph_folder_sync_state SET last_error_at = 1 WHERE folder_id = 'f-broken'");
    for (const [i, status] of ["pending", "pending", "failed"].entries()) {
      await sql(
        "INSERT INTO pending_operations (id, account_id, operation_type, resource_id, params, status) VALUES ($1, $2, 'archive', 't', '{}', $3)",
        [`op${i}`, ACC, status],
      );
    }
    render(<SyncIndicator state={{ kind: "offline", since: Date.now() - 90 * S }} accountId={ACC} />);
    fireEvent.click(button());
    await until(() => screen.queryByText("Queued actions") !== null, "the queue line");

    const box = popover();
    expect(within(box).getByText("Offline since 2 min ago").tagName).toBe("STRONG");
    expect(within(box).getByText(/You can keep reading and writing/)).toBeTruthy();
    const queued = within(box).getByText("2 (1 error)");
    expect(queued.style.color).toContain("--v2-warning");
    const retry = within(box).getByText("Folders waiting to retry").nextElementSibling as HTMLElement;
    expect(retry.textContent).toBe("1");
    expect(retry.style.color).toContain("--v2-warning");
    expect(within(box).getByText("Dariv retries in the background, and at every launch.")).toBeTruthy();
    expect(within(box).queryByText("All changes are saved locally first and sync when ready.")).toBeNull();
  });

  it("says changes are saved locally when online without folders, and closes on a press outside only", async () => {
    await seedAccount(ACC, "imap");
    render(
      <div>
        <p>outside</p>
        <SyncIndicator state={{ kind: "online", lastSyncedAt: 0 }} accountId={ACC} />
      </div>,
    );
    fireEvent.click(button());
    expect(within(popover()).getByText("All changes are saved locally first and sync when ready.")).toBeTruthy();
    await until(() => detailReads() >= 1, "the details");
    expect(within(popover()).queryByText("Last sync per folder")).toBeNull();
    expect(within(popover()).queryByText("Queued actions")).toBeNull();

    fireEvent.mouseDown(within(popover()).getByText("Not synced yet"));
    expect(screen.queryByRole("dialog")).not.toBeNull();
    fireEvent.mouseDown(screen.getByText("outside"));
    expect(screen.queryByRole("dialog")).toBeNull();
    const reads = detailReads();
    await advance(10 * S);
    expect(detailReads()).toBe(reads);
  });
});
