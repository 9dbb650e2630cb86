import { render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { held, scriptedProvider } from "../testing/actionTestKit";
import { enqueuePendingOperation } from "../core/queue/pendingOperations";
import { queueProcessorIdleForTests, resetQueueProcessorForTests } from "../actions/queueProcessor";
import { setBridgeForTests, type DarivBridge } from "../host";
import { clearEmailProvidersForTests, setEmailProviderForTests } from "../services/emailProviders";
import { useAccountStore } from "../stores/accountStore";
import { UI_DEFAULTS, useUiStore } from "../stores/uiStore";
import * as sync from "../sync/syncManager";
import { useSqliteHost } from "../testing/harness";
import type { SqliteHost } from "../testing/sqliteHost";
import { AppRootView } from "./AppRoot";

vi.mock("../sync/syncManager", () => ({
  startBackgroundSync: vi.fn(() => Promise.resolve()),
  stopBackgroundSync: vi.fn(),
  triggerSync: vi.fn(() => Promise.resolve()),
  syncAccount: vi.fn(() => Promise.resolve()),
  onSyncStatus: vi.fn(() => () => undefined),
}));

/** The shell's own commands answer here; the database goes to the stand-in. */
class ShellHost implements DarivBridge {
  constructor(private readonly db: SqliteHost) {}

  onEvent(): void {}

  async invoke(name: string, argsJson: string): Promise<unknown> {
    if (name === "db_is_stranded" || name === "db_recheck_stranded" || name === "db_take_recovery_flag") return false;
    if (name.startsWith("plugin:sql|") || name === "db_execute_batch" || name === "db_set_account_sentinel") {
      return this.db.invoke(name, argsJson);
    }
    return null;
  }
}

const host = useSqliteHost({ migrated: true });
/** What reached the outside, in order: syncs and replays. */
let events: string[] = [];

beforeEach(() => {
  events = [];
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  resetQueueProcessorForTests();
  clearEmailProvidersForTests();
  useAccountStore.setState({ accounts: [], activeAccountId: null });
  useUiStore.setState({ ...UI_DEFAULTS });
  vi.mocked(sync.startBackgroundSync).mockImplementation(async (ids) => void events.push(`startBackgroundSync ${ids.join(",")}`));
  vi.mocked(sync.triggerSync).mockImplementation(async (ids) => void events.push(`triggerSync ${ids.join(",")}`));
  setEmailProviderForTests(
    "a1",
    scriptedProvider({
      archive: async (threadId: string) => void events.push(`replay ${threadId}`),
    } as never),
  );
  setBridgeForTests(new ShellHost(host()));
  const db = host().openDirect();
  db.prepare("INSERT INTO accounts (id, email, provider, is_active) VALUES ('a1', 'a@example.org', 'imap', 1)").run();
  db.close();
});

afterEach(() => {
  vi.useRealTimers();
});

const archiveRow = (threadId: string) => enqueuePendingOperation("a1", "archive", threadId, { threadId, messageIds: [] });

async function renderRoot() {
  const view = render(
    <AppRootView pathname="/v2" redirect={() => undefined} migrationOptions={{ sleep: () => Promise.resolve() }}>
      <p>primary interface</p>
    </AppRootView>,
  );
  await screen.findByText("primary interface", undefined, { timeout: 20_000 });
  return view;
}

describe("the offline queue in the main window", () => {
  it("starts replaying after background sync has started", async () => {
    await archiveRow("t1");

    await renderRoot();

    await vi.waitFor(() => expect(events).toEqual(["startBackgroundSync a1", "replay t1"]));
  });

  it("flushes the queue when the machine comes back online, before the sync that follows", async () => {
    await renderRoot();
    // The first run has seen an empty queue and ended.
    await vi.waitFor(() => expect(host().count("plugin:sql|select")).toBeGreaterThan(0));
    await queueProcessorIdleForTests();
    window.dispatchEvent(new Event("offline"));
    await archiveRow("t2");
    await archiveRow("t3");
    events = [];

    window.dispatchEvent(new Event("online"));

    await vi.waitFor(() => expect(events).toEqual(["replay t2", "replay t3", "triggerSync a1"]));
  });

  it("stops the job when the root is torn down; a run under way finishes", async () => {
    const slow = held();
    setEmailProviderForTests(
      "a1",
      scriptedProvider({
        archive: async (threadId: string) => {
          events.push(`replay ${threadId}`);
          if (threadId === "t1") await slow.promise;
        },
      } as never),
    );
    await archiveRow("t1");
    const view = await renderRoot();
    await vi.waitFor(() => expect(events).toContain("replay t1"));

    view.unmount();
    slow.resolve(undefined);
    await archiveRow("t4");
    await vi.advanceTimersByTimeAsync(120_000);

    expect(events).toEqual(["startBackgroundSync a1", "replay t1"]);
  });
});
