import { configure, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { i18n } from "../locales";
import { useAccountStore } from "../stores/accountStore";
import { useUiStore, UI_DEFAULTS } from "../stores/uiStore";
import { setBridgeForTests, type DarivBridge } from "../host";
import { useSqliteHost } from "../testing/harness";
import type { SqliteHost } from "../testing/sqliteHost";
import { AppRootView } from "./AppRoot";
import { runStartup } from "./startup";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

/**
 * The database commands go to the SQLite stand-in; the shell's own commands and the plugins the
 * stand-in does not carry answer from a table, and every call is recorded in order.
 */
class ShellHost implements DarivBridge {
  readonly calls: string[] = [];
  readonly answers = new Map<string, Answer>([
    ["db_is_stranded", false],
    ["db_recheck_stranded", false],
    ["db_take_recovery_flag", false],
    ["close_splashscreen", null],
    ["plugin:notification|is_permission_granted", true],
  ]);

  constructor(private readonly db: SqliteHost) {}

  onEvent(): void {}

  async invoke(name: string, argsJson: string): Promise<unknown> {
    this.calls.push(name);
    if (this.answers.has(name)) {
      const answer = this.answers.get(name);
      return typeof answer === "function" ? (answer as (a: unknown) => unknown)(JSON.parse(argsJson)) : answer;
    }
    if (name.startsWith("plugin:notification|") || name.startsWith("plugin:process|")) return null;
    return this.db.invoke(name, argsJson);
  }

  /** The shell commands and plugin calls, in order, without the database traffic. */
  shellCalls(): string[] {
    return this.calls.filter((c) => !c.startsWith("plugin:sql|") && c !== "db_execute_batch");
  }

  migrated(): boolean {
    return this.calls.includes("db_execute_batch");
  }
}

const getSqlite = useSqliteHost();
// A whole migration run on a loaded machine takes longer than Testing Library's one second.
configure({ asyncUtilTimeout: 20_000 });

function shellHost(): ShellHost {
  const host = new ShellHost(getSqlite());
  setBridgeForTests(host);
  return host;
}

const noWait = { sleep: () => Promise.resolve() };

function hooks() {
  return { isCancelled: () => false, onStranded: vi.fn(), onInitialised: vi.fn(), migrationOptions: noWait };
}

function resetStores(): void {
  useAccountStore.setState({ accounts: [], activeAccountId: null });
  useUiStore.setState({ ...UI_DEFAULTS });
}

describe("start-up sequence", () => {
  it("checks, migrates, rechecks, takes the recovery flag, loads, then closes the splash", async () => {
    resetStores();
    const host = shellHost();
    const h = hooks();

    await expect(runStartup(h)).resolves.toBe("initialised");

    expect(host.shellCalls()).toEqual([
      "db_is_stranded",
      "db_recheck_stranded",
      "db_take_recovery_flag",
      // The background services: the notifier, the shortcut, deep links, the badge, the update check.
      "plugin:notification|is_permission_granted",
      "plugin:notification|register_action_types",
      "plugin:global-shortcut|unregister",
      "plugin:global-shortcut|register",
      "plugin:deep-link|get_current",
      "plugin:window|set_badge_count",
      "set_tray_tooltip",
      "plugin:updater|check",
      "close_splashscreen",
    ]);
    // The migrations ran between the two checks, and the settings were read after them.
    const first = host.calls.indexOf("db_is_stranded");
    const recheck = host.calls.indexOf("db_recheck_stranded");
    const batch = host.calls.indexOf("db_execute_batch");
    expect(first).toBeLessThan(batch);
    expect(batch).toBeLessThan(recheck);
    expect(h.onInitialised).toHaveBeenCalledOnce();
    expect(h.onStranded).not.toHaveBeenCalled();
  });

  it("loads the stored preferences and accounts into the stores", async () => {
    resetStores();
    const host = shellHost();
    await runStartup(hooks()); // a migrated file to write the fixture into
    const db = getSqlite().openDirect();
    db.prepare("INSERT OR REPLACE INTO settings (key, value) VALUES ('theme', 'dark'), ('email_list_width', '239')").run();
    db.prepare(
      "INSERT INTO accounts (id, email, display_name, provider, is_active) VALUES ('a1', 'a@x.se', 'A', 'imap', 1), ('a2', 'b@x.se', NULL, 'imap', 0)",
    ).run();
    db.prepare("INSERT OR REPLACE INTO settings (key, value) VALUES ('active_account_id', 'a2')").run();
    db.close();
    resetStores();
    host.calls.length = 0;

    await runStartup(hooks());

    expect(useUiStore.getState().theme).toBe("dark");
    expect(useUiStore.getState().emailListWidth).toBe(UI_DEFAULTS.emailListWidth);
    const { accounts, activeAccountId } = useAccountStore.getState();
    expect(accounts.map((a) => [a.id, a.isActive, a.displayName])).toEqual([
      ["a1", true, "A"],
      ["a2", false, null],
    ]);
    expect(activeAccountId).toBe("a2");
  });

  it.each([
    { at: "the first check", command: "db_is_stranded", migrates: false },
    { at: "the check after the migrations", command: "db_recheck_stranded", migrates: true },
  ])("stranded at $at: closes the splash and shows the recovery screen, without hydration", async ({ command, migrates }) => {
    resetStores();
    const host = shellHost();
    host.answers.set(command, true);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);

    render(<AppRootView pathname="/v2" redirect={() => undefined} migrationOptions={noWait} />);

    await screen.findByText("Din data verkar oåtkomlig just nu");
    await waitFor(() => expect(host.calls).toContain("close_splashscreen"));
    expect(host.migrated()).toBe(migrates);
    expect(host.calls).not.toContain("db_take_recovery_flag");
    // Neither a preference nor the account list was read.
    const reads = getSqlite().calls.filter((c) => c.name === "plugin:sql|select");
    expect(reads.filter((c) => JSON.stringify(c.args.values).includes("theme"))).toEqual([]);
    expect(reads.filter((c) => String(c.args.query).startsWith("SELECT * FROM accounts"))).toEqual([]);
    expect(useAccountStore.getState().accounts).toEqual([]);
    expect(warn.mock.calls.some(([line]) => String(line).includes("Showing recovery screen"))).toBe(true);
  });

  it.each(["db_is_stranded", "db_recheck_stranded"])("takes a rejected %s for not stranded", async (command) => {
    resetStores();
    const host = shellHost();
    host.answers.set(command, () => Promise.reject("no such command"));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const h = hooks();

    await expect(runStartup(h)).resolves.toBe("initialised");

    expect(h.onStranded).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledWith(`[App] ${command} probe failed (continuing):`, "no such command");
  });

  it("retries migrations on a locked database three times in all, 2 s apart, then goes on", async () => {
    resetStores();
    const host = shellHost();
    for (let i = 0; i < 3; i += 1) getSqlite().failNext("db_execute_batch", "database is locked");
    const sleep = vi.fn(() => Promise.resolve());
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);

    await expect(runStartup({ ...hooks(), migrationOptions: { sleep } })).resolves.toBe("initialised");

    expect(sleep.mock.calls).toEqual([[2000], [2000]]);
    expect(error).toHaveBeenCalledWith("[App] Migration failed (non-fatal, accounts still load):", expect.anything());
    expect(host.shellCalls().at(-1)).toBe("close_splashscreen");
  });

  it.each([
    { label: "granted", granted: true, requested: "granted", shown: 1 },
    { label: "asked for and given", granted: false, requested: "granted", shown: 1 },
    { label: "refused", granted: false, requested: "denied", shown: 0 },
  ])("shows one notice after a reset database when permission is $label", async ({ granted, requested, shown }) => {
    resetStores();
    const host = shellHost();
    host.answers.set("db_take_recovery_flag", true);
    host.answers.set("plugin:notification|is_permission_granted", granted);
    host.answers.set("plugin:notification|request_permission", requested);
    const notices: unknown[] = [];
    host.answers.set("plugin:notification|notify", (args: Record<string, unknown>) => {
      notices.push(args);
      return null;
    });
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    i18n.activate("en");

    await runStartup(hooks());

    expect(notices).toEqual(
      Array(shown).fill({
        title: "Dariv restored your local data",
        body: "An error was found in the local database. Your email is being resynced and you may need to log in again.",
      }),
    );
  });

  it("ends early on an error it does not expect, and still closes the splash", async () => {
    resetStores();
    const host = shellHost();
    await runStartup(hooks());
    host.calls.length = 0;
    // The preferences are read after the recovery flag; a failing read there is not caught by a step.
    host.answers.set("db_take_recovery_flag", () => {
      // Only the preferences' read fails: background work started earlier reads beside it.
      let failed = false;
      getSqlite().before("plugin:sql|select", (args) => {
        if (failed || !String(args.query).includes("settings")) return;
        failed = true;
        throw "disk I/O error";
      });
      return false;
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const h = hooks();

    await expect(runStartup(h)).resolves.toBe("initialised");

    expect(error).toHaveBeenCalledWith("Failed to initialize:", "disk I/O error");
    expect(h.onInitialised).toHaveBeenCalledOnce();
    expect(host.shellCalls().at(-1)).toBe("close_splashscreen");
  });

  it("stops at once when the window goes away during start-up", async () => {
    resetStores();
    const host = shellHost();
    let cancelled = false;
    host.answers.set("db_is_stranded", () => {
      cancelled = true;
      return false;
    });
    const h = { ...hooks(), isCancelled: () => cancelled };

    await expect(runStartup(h)).resolves.toBe("cancelled");

    expect(host.calls).toEqual(["db_is_stranded"]);
    expect(h.onInitialised).not.toHaveBeenCalled();
  });
});

describe("App root", () => {
  it("shows the splash until start-up ends, then the page, and reaches the host once under StrictMode", async () => {
    resetStores();
    const host = shellHost();
    let release: (v: boolean) => void = () => undefined;
    host.answers.set("db_is_stranded", () => new Promise<boolean>((r) => (release = r)));
    const { StrictMode } = await import("react");

    render(
      <StrictMode>
        <AppRootView pathname="/v2" redirect={() => undefined} migrationOptions={noWait}>
          <p>primary interface</p>
        </AppRootView>
      </StrictMode>,
    );
    expect(screen.getByRole("progressbar", { name: "Dariv" })).toBeTruthy();
    await waitFor(() => expect(host.calls).toEqual(["plugin:window|current", "db_is_stranded"]));

    release(false);
    await screen.findByText("primary interface");
    expect(host.shellCalls().filter((c) => c === "close_splashscreen")).toHaveLength(1);
    expect(host.shellCalls().filter((c) => c === "db_is_stranded")).toHaveLength(1);
  });

  it("starts nothing in a window other than the main one, and still shows the page", async () => {
    resetStores();
    const host = shellHost();
    host.answers.set("plugin:window|current", "compose-1700000000000");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);

    render(
      <AppRootView pathname="/v2" redirect={() => undefined} migrationOptions={noWait}>
        <p>primary interface</p>
      </AppRootView>,
    );

    await screen.findByText("primary interface");
    expect(host.calls).toEqual(["plugin:window|current"]);
    expect(host.migrated()).toBe(false);
    expect(warn).toHaveBeenCalledWith('[App] start-up skipped: window "compose-1700000000000" is not the main window');
  });

  it.each([
    ["/", true],
    ["/mail/INBOX", true],
    ["/label/L1", true],
    ["/smart-folder/s", true],
    ["/settings/general", false],
    ["/v2", false],
  ])("after start-up, %s redirects to /v2: %s", async (pathname, redirected) => {
    resetStores();
    shellHost();
    const redirect = vi.fn();

    render(<AppRootView pathname={pathname} redirect={redirect} migrationOptions={noWait} />);

    await waitFor(() => expect(useAccountStore.getState()).toBeDefined());
    await waitFor(() => expect(screen.queryByText("Din data verkar oåtkomlig just nu")).toBeNull());
    if (redirected) await waitFor(() => expect(redirect).toHaveBeenCalledWith("/v2"));
    else {
      await waitFor(() => expect(screen.queryByRole("progressbar")).toBeNull());
      expect(redirect).not.toHaveBeenCalled();
    }
  });

  it("shows the recovery screen when the database turns stranded on focus, and stops checking", async () => {
    resetStores();
    const host = shellHost();
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    render(
      <AppRootView pathname="/v2" redirect={() => undefined} migrationOptions={noWait}>
        <p>primary interface</p>
      </AppRootView>,
    );
    await screen.findByText("primary interface");
    host.answers.set("db_recheck_stranded", true);

    window.dispatchEvent(new Event("focus"));
    await screen.findByText("Din data verkar oåtkomlig just nu");
    const checks = host.calls.filter((c) => c === "db_recheck_stranded").length;
    window.dispatchEvent(new Event("focus"));
    await new Promise((r) => setTimeout(r, 10));
    expect(host.calls.filter((c) => c === "db_recheck_stranded")).toHaveLength(checks);
  });
});
