import { backfillContactsFromMessages } from "../core/data/contacts";

let background: Promise<unknown> = Promise.resolve();

/** Test seam: the background work the hooks started last, settled (never rejects). */
export function rootBackgroundWorkForTests(): Promise<unknown> {
  return background;
}

/**
 * Placeholder for most of the main window's background services (cloud connection, index upkeep,
 * jobs, notifier, shortcut, deep links, badge, update check). The later change that brings them
 * fills in these hooks; until then only the contact backfill runs. The start-up sequence calls
 * them at fixed points so that the order of start-up does not change when they arrive.
 */
export const rootServices = {
  /** After the first stranded check. */
  async afterStrandedCheck(): Promise<void> {},
  /** After the migrations; must not delay start-up. */
  afterMigrations(): void {},
  /** After the recovery flag; must not delay start-up. */
  afterRecoveryFlag(): void {},
  /** After background synchronisation has started. */
  async afterBackgroundSync(): Promise<void> {
    // The address book fills in the background; the splash never waits for it.
    background = backfillContactsFromMessages().catch((e: unknown) => {
      console.warn("[App] backfillContactsFromMessages failed:", e);
    });
  },
  /** Before the online signal asks for synchronisation. */
  async beforeOnlineSync(): Promise<void> {},
  /** Teardown of the App root. */
  teardown(): void {},
};
