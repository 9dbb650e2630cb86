/**
 * The footer's figures over a real first sync: an IMAP account added to an empty window, its mail
 * read from Dovecot through `dariv-hostd` into the host's own SQLite, the sync's status turned
 * into the window's events as the root does it.
 */
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { contactIndexingIdle } from "../core/data/messages";
import { CatalogueProvider } from "../locales";
import { statusLineFor } from "./syncStatusText";
import { useAccountStore } from "../stores/accountStore";
import { ACCOUNT, accountFor, recordedClock, wrapHost } from "../sync/imap/__fixtures__/syncHarness";
import { layoutMessage, SYNC_NOW, type MailSpec } from "../sync/imap/__fixtures__/syncMailbox";
import { setSyncClockForTests } from "../sync/imap/imapSyncShared";
import { onSyncStatus, resetSyncManagerForTests, stopBackgroundSync, syncIdleForTests } from "../sync/syncManager";
import { migratedHostd, useDbPeer } from "../testing/dbPeers";
import { imapPeersUnavailable, startDovecotPeer, useDovecotPeer } from "../testing/dovecotPeer";
import { captureConsole } from "../testing/harness";
import { getInboxCount } from "../app/chrome/activityStats";
import { startAddedAccount } from "../app/frame/accountSetup";
import { ProgressFooter } from "../app/list/ProgressFooter";

const unavailable = imapPeersUnavailable();
const DAY = 86_400_000;

// The reply in Sent joins the two inbox messages around it, under different subjects, so the
// inbox holds three conversations while only the inbox is read and two once the sync is done.
const mail = (id: string, subject: string, daysAgo: number, references: string[] = []): MailSpec => ({
  messageId: `${id}@example.org`,
  references: references.map((r) => `${r}@example.org`),
  subject,
  date: SYNC_NOW - daysAgo * DAY,
  seen: false,
});
const peer = useDovecotPeer(unavailable, () =>
  startDovecotPeer(["--messages", "0", "--special-use"], {
    folders: [
      { name: "INBOX", messages: [mail("budget", "Budget", 5), mail("question", "A question", 3, ["answer"]), mail("lunch", "Lunch", 2)].map(layoutMessage) },
      { name: "Sent", messages: [mail("answer", "Re: Budget", 4, ["budget"])].map(layoutMessage) },
    ],
  }),
);

describe.skipIf(unavailable)("the footer over an account's first sync", () => {
  const db = useDbPeer(migratedHostd, async () => {
    await syncIdleForTests();
    await contactIndexingIdle();
  });
  captureConsole();
  let unsubscribe = () => undefined as void;

  beforeEach(() => {
    // The half-minute reload stays out: the figures must follow the sync's own events.
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    resetSyncManagerForTests();
    useAccountStore.setState({ accounts: [], activeAccountId: null });
    unsubscribe = onSyncStatus((_id, status, progress, error) => {
      if (statusLineFor(status, progress, error).syncDone) window.dispatchEvent(new Event("dariv-sync-done"));
    });
  });
  afterEach(async () => {
    cleanup();
    unsubscribe();
    stopBackgroundSync();
    await syncIdleForTests();
    setSyncClockForTests();
    vi.useRealTimers();
  });

  it("shows the inbox as the sync left it, not as it stood when the inbox was read", async () => {
    render(
      <CatalogueProvider>
        <ProgressFooter dark={false} onToggleDark={() => undefined} onOpenShortcuts={() => undefined} />
      </CatalogueProvider>,
    );
    const slide = () => screen.queryByRole("complementary", { name: "Inbox stats" })?.querySelector(".v2-footer-slide")?.textContent ?? null;
    await vi.waitFor(() => expect(slide()).toBe("Inbox zero, well done"), { timeout: 15_000 });

    // The first folder after the inbox waits until the footer has counted the inbox alone.
    let inboxCounted!: () => void;
    const counted = new Promise<void>((resolve) => (inboxCounted = resolve));
    wrapHost(db().bridge, (name, args) => (name.startsWith("imap_") && args.folder === "Sent" ? counted : undefined));
    await accountFor(peer());
    recordedClock();
    act(() => {
      useAccountStore.setState({ accounts: [{ id: ACCOUNT, email: "dariv@example.org", displayName: null, avatarUrl: null, isActive: true, provider: "imap" }] });
      startAddedAccount();
    });
    await vi.waitFor(() => expect(slide()).toBe("3left to zero"), { timeout: 15_000 });
    inboxCounted();
    await act(() => syncIdleForTests());

    expect(await getInboxCount(ACCOUNT)).toBe(2);
    await vi.waitFor(() => expect(slide()).toBe("2left to zero"), { timeout: 15_000 });
  });
});
