import { beforeEach, describe, expect, it } from "vitest";
import type { ThreadListRow } from "../../core/data/threads";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import {
  ENABLED_VIEWS_KEY_PREFIX,
  LEGACY_ENABLED_VIEWS_KEY,
  buildViews,
  fetchViewPage,
  folderNeedsBackfill,
  loadEnabledViews,
  searchRowToListThread,
  toListThread,
  type EnabledViewEntry,
} from "./threadListData";
import { ACCOUNT, T0, seedAccount, seedLabels, seedThreads, sql } from "../../testing/threadListSeed";

const host = useSqliteHost({ migrated: true });
const console_ = captureConsole();

function row(over: Partial<ThreadListRow> = {}): ThreadListRow {
  return {
    id: "t1",
    account_id: ACCOUNT,
    subject: "Re: SV: Offert",
    snippet: null,
    last_message_at: T0,
    message_count: 3,
    is_read: 0,
    is_starred: 0,
    is_important: 0,
    has_attachments: 0,
    is_snoozed: 0,
    snooze_until: null,
    is_pinned: 0,
    is_muted: 0,
    snooze_returned_at: null,
    threat_level: null,
    threat_signals: null,
    snoozed_at: null,
    from_name: "Anna Berg",
    from_address: "anna@x.se",
    ...over,
  };
}

describe("toListThread and searchRowToListThread", () => {
  it("maps the row as the list shows it", () => {
    expect(toListThread(row({ is_starred: 1, has_attachments: 1, threat_level: "warn" }), "inbox")).toEqual({
      id: "t1",
      accountId: ACCOUNT,
      subjectNormalized: "Offert",
      messageIds: [],
      messageCount: 3,
      participants: [{ name: "Anna Berg", email: "anna@x.se", isHuman: true, avatarSeed: "anna@x.se" }],
      lastDate: T0,
      unread: true,
      starred: true,
      hasAttachments: true,
      categories: ["inbox"],
      snoozedUntil: null,
      snoozeReturnedAt: null,
      threatLevel: "warn",
    });
  });

  it.each<[string, Partial<ThreadListRow>, string, string]>([
    ["the name", {}, "inbox", "Anna Berg"],
    ["the address without a name", { from_name: null }, "inbox", "anna@x.se"],
    ["an empty name as stored", { from_name: "" }, "inbox", ""],
    ["the subject's first word without a sender", { from_name: null, from_address: null, subject: "  Möte i morgon" }, "inbox", "Möte"],
    ["an ellipsis with nothing at all", { from_name: null, from_address: null, subject: null }, "inbox", "…"],
    ["the recipient in the sent view", { from_name: "Bo Ek" }, "sent", "Till: Bo Ek"],
    ["no prefix on an empty recipient", { from_name: "", from_address: "" }, "sent", ""],
  ])("names the sender: %s", (_case, over, viewId, name) => {
    expect(toListThread(row(over), viewId).participants[0]?.name).toBe(name);
  });

  it.each<[string, Partial<ThreadListRow>, string, number]>([
    ["by the last message", {}, "inbox", T0],
    ["by a later return from snooze", { snooze_returned_at: T0 + 5000 }, "inbox", T0 + 5000],
    ["by the wake-up time in the snoozed view", { snooze_until: 1_800_000_000, snooze_returned_at: T0 + 5000 }, "snoozed", 1_800_000_000_000],
    ["by its activity elsewhere, though snoozed", { snooze_until: 1_800_000_000 }, "inbox", T0],
    ["as 0 without any time", { last_message_at: null }, "all", 0],
  ])("dates a thread %s", (_case, over, viewId, lastDate) => {
    expect(toListThread(row(over), viewId).lastDate).toBe(lastDate);
  });

  it("never shows a sent thread as unread", () => {
    expect(toListThread(row({ is_read: 0 }), "sent").unread).toBe(false);
    expect(toListThread(row({ is_read: 1 }), "inbox").unread).toBe(false);
  });

  it("maps a search row without view specifics", () => {
    const mapped = searchRowToListThread(row({ from_name: null, snooze_until: 1_800_000_000, snooze_returned_at: T0 + 5000 }));
    expect(mapped).toMatchObject({ lastDate: T0, unread: true, categories: [], snoozedUntil: 1_800_000_000, snoozeReturnedAt: T0 + 5000 });
    expect(mapped.participants[0]).toMatchObject({ name: "anna@x.se", email: "anna@x.se" });
    expect(searchRowToListThread(row({ from_name: null, from_address: null })).participants[0]).toMatchObject({ name: "", email: "" });
    expect(searchRowToListThread(row({ from_address: "no-reply@x.se" })).participants[0]?.isHuman).toBe(false);
  });
});

describe("loadEnabledViews", () => {
  const own = ENABLED_VIEWS_KEY_PREFIX + ACCOUNT;
  const stored = () => JSON.parse(localStorage.getItem(own) ?? "null") as unknown;

  beforeEach(() => localStorage.clear());

  it.each<[string, string | null, string | null, EnabledViewEntry[]]>([
    ["reads stored ids as ready-made entries", '["sent","trash"]', null, [
      { id: "sent", kind: "optional" },
      { id: "trash", kind: "optional" },
    ]],
    ["keeps an empty list rather than the older store", "[]", '["spam"]', []],
    ["takes the older store when the own value is not JSON", "{nope", '["spam"]', [{ id: "spam", kind: "optional" }]],
    ["takes the older store when the own value is no list", '{"id":"sent"}', '["spam"]', [{ id: "spam", kind: "optional" }]],
    ["gives nothing when neither is set", null, null, []],
    ["drops entries it cannot read", '[1, null, {"id":"x"}, {"id":"f","kind":"filter","name":"F","query":"is:unread"}]', null, [
      { id: "f", kind: "filter", name: "F", query: "is:unread" },
    ]],
  ])("%s", async (_case, ownValue, legacy, expected) => {
    if (ownValue !== null) localStorage.setItem(own, ownValue);
    if (legacy !== null) localStorage.setItem(LEGACY_ENABLED_VIEWS_KEY, legacy);
    expect(await loadEnabledViews(ACCOUNT)).toEqual(expected);
  });

  it("migrates the older store once, keeping only folders the account has, under the account's key", async () => {
    await seedLabels([{ id: "folder-work", name: "Work" }, { id: "folder-home", name: "Home", account: "other" }]);
    const legacy = [
      "snoozed",
      { id: "folder:folder-work", kind: "folder", labelId: "folder-work", name: "Work" },
      { id: "folder:folder-home", kind: "folder", labelId: "folder-home", name: "Home" },
      { id: "filter:1", kind: "filter", name: "Unread", query: "is:unread" },
    ];
    localStorage.setItem(LEGACY_ENABLED_VIEWS_KEY, JSON.stringify(legacy));
    const expected = [
      { id: "snoozed", kind: "optional" },
      { id: "folder:folder-work", kind: "folder", labelId: "folder-work", name: "Work" },
      { id: "filter:1", kind: "filter", name: "Unread", query: "is:unread" },
    ];
    expect(await loadEnabledViews(ACCOUNT)).toEqual(expected);
    expect(stored()).toEqual(expected);

    localStorage.setItem(LEGACY_ENABLED_VIEWS_KEY, '["spam"]');
    const reads = host().count("plugin:sql|select");
    expect(await loadEnabledViews(ACCOUNT)).toEqual(expected);
    expect(host().count("plugin:sql|select")).toBe(reads);
  });

  it("keeps the older list as it is when the labels cannot be read", async () => {
    const legacy = [{ id: "folder:folder-x", kind: "folder", labelId: "folder-x", name: "X" }];
    localStorage.setItem(LEGACY_ENABLED_VIEWS_KEY, JSON.stringify(legacy));
    host().before("plugin:sql|select", (args) => {
      if (String(args.query).includes("FROM labels")) throw "database is locked";
    });
    expect(await loadEnabledViews(ACCOUNT)).toEqual(legacy);
    expect(stored()).toEqual(legacy);
  });
});

describe("failures", () => {
  it("gives an empty filter view when its search fails", async () => {
    await seedThreads([{ id: "a", messages: [{ from: "anna@x.se" }] }]);
    host().before("plugin:sql|select", (args) => {
      if (String(args.query).includes("messages_fts")) throw "no such table: messages_fts";
    });
    expect(await fetchViewPage({ accountId: ACCOUNT, viewId: "filter:1", kind: "filter", query: "anna" }, 0)).toEqual([]);
    expect(console_.lines.some((l) => l.startsWith("[ui-v2] filter query failed:") && l.includes("messages_fts"))).toBe(true);
  });

  it("counts an added view that fails as 0, and fails the whole build without the category counts", async () => {
    await seedThreads([{ id: "t", labels: ["TRASH"] }, { id: "i" }]);
    const entries: EnabledViewEntry[] = [{ id: "trash", kind: "optional" }];
    // The category count and the trash count are read together; the failing one is the trash's.
    host().before("plugin:sql|select", (args) => {
      if (String(args.query).includes("'TRASH'") || (args.values as unknown[]).includes("TRASH")) throw "disk I/O error";
    });
    expect((await buildViews(ACCOUNT, entries)).map((v) => v.unread)).toEqual([1, 0, 0, 0, 0, 0]);
    host().before("plugin:sql|select", (args) => {
      if (String(args.query).includes("'INBOX'")) throw "disk I/O error";
    });
    await expect(buildViews(ACCOUNT, entries)).rejects.toBe("disk I/O error");
  });
});

describe("folderNeedsBackfill", () => {
  it.each<[string, string, boolean, boolean]>([
    ["a never-synchronised Microsoft 365 folder", "office365_api", false, true],
    ["a Microsoft 365 folder with a cursor", "office365_api", true, false],
    ["an IMAP folder", "imap", false, false],
    ["a Gmail label", "gmail_api", false, false],
  ])("asks for %s: %s", async (_case, provider, synced, expected) => {
    await seedAccount(ACCOUNT, provider);
    if (synced) {
      await sql("INSERT INTO graph_folder_sync_state (account_id, folder_id, folder_label) VALUES ($1, 'AAA', 'graph-AAA')", [ACCOUNT]);
    }
    expect(await folderNeedsBackfill(ACCOUNT, "graph-AAA")).toBe(expected);
  });
});
