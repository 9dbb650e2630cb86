import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { ENABLED_VIEWS_KEY_PREFIX } from "./threadListData";
import { ACCOUNT, advance, drive, seedLabels, seedThreads, sql, until } from "../../testing/threadListSeed";
import { useV2Views, type V2ViewsApi } from "./useV2Views";

const host = useSqliteHost({ migrated: true });
const console_ = captureConsole();

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
});

afterEach(async () => {
  cleanup();
  await vi.runAllTimersAsync();
  vi.useRealTimers();
});

const badges = (api: V2ViewsApi) => api.views.map((v) => `${v.id}:${v.unread}`);
const stored = (account = ACCOUNT) => JSON.parse(localStorage.getItem(ENABLED_VIEWS_KEY_PREFIX + account) ?? "null") as unknown;
/** The inbox count, read once per rebuild. */
const recounts = () =>
  host().calls.filter((c) => c.name === "plugin:sql|select" && String(c.args.query).includes("tl.label_id = 'INBOX' AND t.is_read = 0")).length;

function render(accountId: string | null = ACCOUNT) {
  return renderHook((account: string | null) => useV2Views(account), { initialProps: accountId });
}

describe("useV2Views", () => {
  it("gives the built-in views without badges and no folders without an account", async () => {
    const { result } = render(null);
    expect(result.current.views.map((v) => [v.id, v.name, v.unread, v.builtin, v.kind])).toEqual([
      ["inbox", "INBOX", 0, true, "builtin"],
      ["updates", "UPDATES", 0, true, "builtin"],
      ["social", "SOCIAL", 0, true, "builtin"],
      ["promotions", "PROMOTIONS", 0, true, "builtin"],
      ["all", "ALL", 0, true, "builtin"],
    ]);
    expect(result.current.addableReadyMade.map((v) => v.name)).toEqual(["SNOOZED", "SKICKADE", "ARKIVERADE", "BORTTAGNA", "SKRÄPPOST"]);
    expect(result.current.removableViews).toEqual([]);
    act(() => result.current.toggleReadyMade("trash"));
    expect(localStorage.length).toBe(0);
    expect(await drive(result.current.fetchUserFolders())).toEqual([]);
  });

  it("adds and removes ready-made views with their badges, stored under the account at once", async () => {
    await seedThreads([{ id: "i1" }, { id: "t1", labels: ["TRASH"], read: true }]);
    localStorage.setItem(ENABLED_VIEWS_KEY_PREFIX + ACCOUNT, '["sent"]');
    const { result } = render();
    await until(() => result.current.views.length === 6, "the stored view");
    expect(badges(result.current)).toEqual(["inbox:1", "updates:0", "social:0", "promotions:0", "all:0", "sent:0"]);

    act(() => result.current.toggleReadyMade("trash"));
    expect(stored()).toEqual([
      { id: "sent", kind: "optional" },
      { id: "trash", kind: "optional" },
    ]);
    await until(() => result.current.views.length === 7, "the trash view");
    expect(result.current.views[6]).toMatchObject({ id: "trash", name: "BORTTAGNA", unread: 1, kind: "optional", labelId: "TRASH" });
    expect(result.current.addableReadyMade.map((v) => v.id)).toEqual(["snoozed", "archived", "spam"]);
    expect(result.current.removableViews.map((v) => v.id)).toEqual(["sent", "trash"]);

    act(() => result.current.toggleReadyMade("trash"));
    expect(stored()).toEqual([{ id: "sent", kind: "optional" }]);
    await until(() => result.current.views.length === 6, "the trash view gone");
    expect(result.current.views.some((v) => v.id === "trash")).toBe(false);
  });

  it("adds a folder once, a filter under its creation time, and removes a view", async () => {
    await seedLabels([{ id: "folder-work", name: "Work" }]);
    const { result } = render();
    await until(() => recounts() === 1, "the first count");

    act(() => result.current.addFolderView({ id: "folder-work", name: "Work" }));
    act(() => result.current.addFolderView({ id: "folder-work", name: "Work again" }));
    const at = Date.now();
    act(() => result.current.addFilterView("Anna", "from:anna"));
    expect(stored()).toEqual([
      { id: "folder:folder-work", kind: "folder", labelId: "folder-work", name: "Work" },
      { id: `filter:${at}`, kind: "filter", name: "Anna", query: "from:anna" },
    ]);
    await until(() => result.current.views.length === 7, "the two added views");
    expect(result.current.views.slice(5)).toEqual([
      { id: "folder:folder-work", name: "Work", unread: 0, builtin: false, kind: "folder", labelId: "folder-work" },
      { id: `filter:${at}`, name: "Anna", unread: 0, builtin: false, kind: "filter", query: "from:anna" },
    ]);

    act(() => result.current.removeView("folder:folder-work"));
    await until(() => result.current.views.length === 6, "the folder view gone");
    expect(stored()).toEqual([{ id: `filter:${at}`, kind: "filter", name: "Anna", query: "from:anna" }]);
    expect((await drive(result.current.fetchUserFolders())).map((f) => f.id)).toEqual(["folder-work"]);
  });

  it("counts again once, 300 ms after the last of a burst of mail changes", async () => {
    await seedThreads([{ id: "i1" }, { id: "i2", read: true }]);
    const { result } = render();
    await until(() => result.current.views[0]?.unread === 1, "the first count");
    const first = recounts();

    await sql("UPDATE threads SET is_read = 0 WHERE id = 'i2'");
    act(() => void window.dispatchEvent(new Event("dariv-sync-done")));
    await advance(200);
    act(() => void window.dispatchEvent(new Event("dariv-categories-changed")));
    act(() => void window.dispatchEvent(new Event("dariv-threads-changed")));
    await advance(299);
    expect(recounts()).toBe(first);
    await advance(1);
    await until(() => result.current.views[0]?.unread === 2, "the new count");
    await advance(1000);
    expect(recounts()).toBe(first + 1);
  });

  it("shows only the active account's views, dropping what arrives for the one before", async () => {
    localStorage.setItem(ENABLED_VIEWS_KEY_PREFIX + ACCOUNT, '["trash"]');
    localStorage.setItem(`${ENABLED_VIEWS_KEY_PREFIX}b`, '["spam"]');
    const { result, rerender } = render();
    // The first account's list and badges are still on their way when the account changes.
    rerender("b");
    await until(() => result.current.views.length === 6, "the second account's views");
    await advance(1000);
    expect(result.current.views.map((v) => v.id).slice(5)).toEqual(["spam"]);
    expect(result.current.addableReadyMade.map((v) => v.id)).toEqual(["snoozed", "sent", "archived", "trash"]);

    rerender(null);
    expect(result.current.views.map((v) => v.id)).toEqual(["inbox", "updates", "social", "promotions", "all"]);
  });

  it("keeps the views as they were when a recount fails", async () => {
    await seedThreads([{ id: "i1" }]);
    const { result } = render();
    await until(() => result.current.views[0]?.unread === 1, "the first count");
    const before = result.current.views;
    host().before("plugin:sql|select", () => {
      throw "database disk image is malformed";
    });
    act(() => void window.dispatchEvent(new Event("dariv-sync-done")));
    await advance(300);
    await until(() => console_.lines.some((l) => l.startsWith("[ui-v2] useV2Views load failed:")), "the warning");
    expect(result.current.views).toBe(before);
  });
});
