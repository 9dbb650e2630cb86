import fs from "node:fs";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useSqliteHost } from "../testing/harness";
import { runMigrations } from "../core/db/runMigrations";
import { insertImapAccount } from "../core/accounts/accounts";
import { queueEnvironment } from "../core/queue/environment";
import { getSetting, setSetting } from "../core/settings/settings";
import { subscribeAccountSentinel, useAccountStore, type AccountSummary } from "./accountStore";
import { loadAccountsIntoStore } from "./loadAccounts";
import { loadUiPreferences, UI_DEFAULTS, useUiStore } from "./uiStore";

const host = useSqliteHost();
const initialAccounts = useAccountStore.getState();
const initialUi = useUiStore.getState();

beforeEach(() => {
  useAccountStore.setState(initialAccounts, true);
  useUiStore.setState(initialUi, true);
});

const acct = (id: string): AccountSummary => ({ id, email: `${id}@x.test`, displayName: null, avatarUrl: null, isActive: true, provider: "imap" });
const accounts = () => useAccountStore.getState();
// Background writes land in call order behind the write queue; one more write waits for them.
const settled = () => setSetting("_probe", "1");

describe("useAccountStore", () => {
  it.each<[string, AccountSummary[], string | null | undefined, string | null]>([
    ["the preferred account when listed", [acct("a"), acct("b")], "b", "b"],
    ["the first when the preferred one is not listed", [acct("a"), acct("b")], "zz", "a"],
    ["the first without a preference", [acct("a"), acct("b")], undefined, "a"],
    ["nothing for an empty list", [], "a", null],
  ])("setAccounts selects %s", (_label, list, preferred, expected) => {
    accounts().setAccounts(list, preferred);
    expect(accounts().activeAccountId).toBe(expected);
  });

  it.each<[string, string[], string, string, string | null]>([
    ["the active one: the first remaining is selected", ["a", "b", "c"], "b", "b", "a"],
    ["the last one: nothing is selected", ["a"], "a", "a", null],
    ["an inactive one: the selection stays", ["a", "b"], "a", "b", "a"],
  ])("removeAccount of %s", (_label, ids, active, removed, expected) => {
    accounts().setAccounts(ids.map(acct), active);
    accounts().removeAccount(removed);
    expect(accounts().activeAccountId).toBe(expected);
    expect(accounts().accounts.map((a) => a.id)).toEqual(ids.filter((i) => i !== removed));
  });

  it("addAccount selects the new account only when none was selected", () => {
    accounts().addAccount(acct("a"));
    expect(accounts().activeAccountId).toBe("a");
    accounts().addAccount(acct("b"));
    expect(accounts().activeAccountId).toBe("a");
  });

  it("setActiveAccount selects at once and saves the choice", async () => {
    await runMigrations();
    accounts().setActiveAccount("not-listed");
    expect(accounts().activeAccountId).toBe("not-listed");
    await settled();
    expect(await getSetting("active_account_id")).toBe("not-listed");
  });

  it("loads the accounts with the stored selection", async () => {
    await runMigrations();
    await insertImapAccount({ id: "i1", email: "a@x.test", authMethod: "password", password: "p" });
    await insertImapAccount({ id: "i2", email: "b@x.test", authMethod: "password", password: "p" });
    await setSetting("active_account_id", "i2");
    const active = await loadAccountsIntoStore();
    expect(accounts().accounts.map((a) => a.id)).toEqual(["i1", "i2"]);
    expect(accounts().activeAccountId).toBe("i2");
    expect(active.map((a) => a.id)).toEqual(["i1", "i2"]);
    expect(accounts().accounts[0]).toEqual({ id: "i1", email: "a@x.test", displayName: null, avatarUrl: null, isActive: true, provider: "imap" });
  });
});

describe("the account-count sentinel", () => {
  let unsubscribe: () => void = () => undefined;
  afterEach(() => unsubscribe());
  const sentinelCalls = () => host().calls.filter((c) => c.name === "db_set_account_sentinel").map((c) => c.args.count);
  const flush = () => new Promise((r) => setTimeout(r, 5));

  it("reports each change of the count, but not the count at mount nor a change of selection", async () => {
    accounts().setAccounts([acct("a")]);
    unsubscribe = subscribeAccountSentinel();
    accounts().setActiveAccount("a");
    accounts().addAccount(acct("b"));
    accounts().setAccounts([acct("b"), acct("a")], "a");
    accounts().removeAccount("a");
    await flush();
    expect(sentinelCalls()).toEqual([2, 1]);
    expect(fs.readFileSync(`${host().dbPath}.acctcount`, "utf8")).toBe("1");
  });

  it.each<[number, number[]]>([
    [3, [3]],
    [0, []],
  ])("start-up with %i accounts reports %j", async (n, expected) => {
    await runMigrations();
    for (let i = 0; i < n; i += 1) await insertImapAccount({ id: `i${i}`, email: `${i}@x.test`, authMethod: "password", password: "p" });
    unsubscribe = subscribeAccountSentinel();
    await loadAccountsIntoStore();
    await flush();
    expect(sentinelCalls()).toEqual(expected);
  });
});

describe("useUiStore", () => {
  it("is where the offline queue and the email actions learn whether the machine is online", () => {
    expect(queueEnvironment.isOnline()).toBe(true);
    useUiStore.getState().setOnline(false);
    expect(queueEnvironment.isOnline()).toBe(false);
    useUiStore.getState().setOnline(true);
    expect(queueEnvironment.isOnline()).toBe(true);
  });

  it("changes the view at once and saves persisted preferences in the background", async () => {
    await runMigrations();
    const ui = useUiStore.getState();
    ui.toggleSidebar();
    ui.setEmailListWidth(512);
    ui.setFontScale("large");
    ui.setSidebarNavConfig([{ id: "inbox" }]);
    ui.setTheme("dark");
    ui.setSidebarCollapsed(false);
    expect(useUiStore.getState()).toMatchObject({ sidebarCollapsed: false, emailListWidth: 512, fontScale: "large", theme: "dark" });
    await settled();
    expect(await getSetting("sidebar_collapsed")).toBe("true");
    expect(await getSetting("email_list_width")).toBe("512");
    expect(await getSetting("font_size")).toBe("large");
    expect(await getSetting("sidebar_nav_config")).toBe('[{"id":"inbox"}]');
    // The theme belongs to the settings page, which writes it itself.
    expect(await getSetting("theme")).toBe("system");
  });

  it("keeps the new state when saving fails", async () => {
    host().failNext("plugin:sql|load", "database not open");
    useUiStore.getState().setReadFilter("unread");
    expect(useUiStore.getState().readFilter).toBe("unread");
    await new Promise((r) => setTimeout(r, 5));
  });

  it.each<[string, string, number]>([
    ["below the range", "239", 320],
    ["the lower bound", "240", 240],
    ["the upper bound", "800", 800],
    ["above the range", "801", 320],
    ["digits followed by letters", "300px", 300],
    ["no leading digits", "px300", 320],
  ])("loads a stored list width %s", async (_label, stored, expected) => {
    await runMigrations();
    await setSetting("email_list_width", stored);
    await loadUiPreferences();
    expect(useUiStore.getState().emailListWidth).toBe(expected);
  });

  it("applies acceptable stored values and ignores the rest", async () => {
    await runMigrations();
    for (const [k, v] of Object.entries({
      theme: "dark",
      sidebar_collapsed: "true",
      contact_sidebar_visible: "false",
      reading_pane_position: "sideways",
      read_filter: "unread",
      color_theme: "chartreuse",
      font_size: "xlarge",
      send_and_archive: "yes",
      reduce_motion: "true",
      inbox_view_mode: "split",
      sidebar_nav_config: "{not json",
    }))
      await setSetting(k, v);
    await loadUiPreferences();
    expect(useUiStore.getState()).toMatchObject({
      theme: "dark",
      sidebarCollapsed: true,
      contactSidebarVisible: false,
      readingPanePosition: UI_DEFAULTS.readingPanePosition,
      readFilter: "unread",
      colorTheme: "indigo",
      fontScale: "xlarge",
      sendAndArchive: false,
      reduceMotion: true,
      inboxViewMode: "split",
      sidebarNavConfig: null,
    });
  });

  it.each([
    ["two of the first reads", ["reading_pane_position", "task_sidebar_visible"], { theme: UI_DEFAULTS.theme, sidebarNavConfig: null }],
    ["the navigation list", ["sidebar_nav_config"], { theme: "dark", sidebarNavConfig: null }],
  ])("a failing read of %s fails the load and applies nothing after it", async (_label, failing, expected) => {
    await runMigrations();
    await setSetting("theme", "dark");
    await setSetting("sidebar_nav_config", '[{"id":"inbox"}]');
    host().before("plugin:sql|select", (args) => {
      if (Array.isArray(args.values) && failing.includes(String(args.values[0]))) throw "disk I/O error";
    });
    // A read that fails after an earlier one has ended the load is never taken; it must not be
    // reported as unhandled.
    await expect(loadUiPreferences()).rejects.toBe("disk I/O error");
    await settled();
    expect(useUiStore.getState()).toMatchObject(expected);
  });

  it("restores a stored navigation list, and a pop-out window loads only theme, font and colours", async () => {
    await runMigrations();
    await setSetting("sidebar_nav_config", '[{"id":"inbox"}]');
    await setSetting("read_filter", "unread");
    await setSetting("color_theme", "rose");
    await loadUiPreferences("popout");
    expect(useUiStore.getState()).toMatchObject({ colorTheme: "rose", readFilter: "all", sidebarNavConfig: null });
    await loadUiPreferences();
    expect(useUiStore.getState().sidebarNavConfig).toEqual([{ id: "inbox" }]);
  });
});
