import { startedInBackground, stopsInBackgroundForTests } from "../core/backgroundWork";
import { backfillContactsFromMessages } from "../core/data/contacts";
import { rebuildSearchIndexIfStale } from "../core/search/rebuildSearchIndex";
import {
  flushQueueNow,
  queueProcessorIdleForTests,
  startQueueProcessor,
  stopQueueProcessor,
} from "../actions/queueProcessor";
import { startMailOverTime, stopMailOverTime } from "./mailOverTime";

// A test ends with its host, so the queue processor its start-up began is stopped then too: its
// next run must not reach the next test's host.
stopsInBackgroundForTests(async () => {
  stopQueueProcessor();
  await Promise.all([queueProcessorIdleForTests(), stopMailOverTime()]);
});

/**
 * Placeholder for most of the main window's background services (cloud connection, index upkeep,
 * jobs, notifier, shortcut, deep links, badge, update check). The later change that brings them
 * fills in these hooks; until then only the search index upkeep, the contact backfill, the jobs
 * and notifier of mail over time and the offline queue run. The start-up sequence calls them at fixed points so that the order of
 * start-up does not change when they arrive.
 */
export const rootServices = {
  /** After the first stranded check. */
  async afterStrandedCheck(): Promise<void> {},
  /** After the migrations; must not delay start-up. */
  afterMigrations(): void {
    startedInBackground(
      rebuildSearchIndexIfStale().catch((e: unknown) => {
        console.error("[App] background FTS rebuild failed:", e);
      }),
    );
  },
  /** After the recovery flag; must not delay start-up. */
  afterRecoveryFlag(): void {},
  /** After background synchronisation has started. */
  async afterBackgroundSync(): Promise<void> {
    // The address book fills in the background; the splash never waits for it.
    startedInBackground(
      backfillContactsFromMessages().catch((e: unknown) => {
        console.warn("[App] backfillContactsFromMessages failed:", e);
      }),
    );
    // Not awaited: the notifier asks the desktop for permission, which start-up never waits for.
    startedInBackground(
      startMailOverTime().catch((e: unknown) => {
        console.error("[App] mail-over-time services failed to start:", e);
      }),
    );
    startQueueProcessor();
  },
  /** Before the online signal asks for synchronisation. */
  async beforeOnlineSync(): Promise<void> {
    // What waited offline goes out before the sync, which would otherwise fetch the old state
    // and show it until the next pass.
    await flushQueueNow();
  },
  /** Teardown of the App root. */
  teardown(): void {
    void stopMailOverTime();
    stopQueueProcessor();
  },
};
