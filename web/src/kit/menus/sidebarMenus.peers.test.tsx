/**
 * "Sync this folder" from the sidebar's label and navigation menus against Dovecot through
 * `dariv-hostd`: the entry marks its row busy and the active account's sync, the real one, brings
 * in mail that reached the server since the last pass.
 */
import { act, cleanup, configure, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { contactIndexingIdle } from "../../core/data/messages";
import { resetRecentArchivesForTests } from "../../core/data/recentArchives";
import { useAccountStore } from "../../stores/accountStore";
import { useContextMenuStore, type ContextMenuType } from "../../stores/contextMenuStore";
import { useUiStore } from "../../stores/uiStore";
import { ACCOUNT, accountFor, recordedClock, storedMessages, useSyncMailboxPeer } from "../../sync/imap/__fixtures__/syncHarness";
import { SYNC_NOW, rawMessage } from "../../sync/imap/__fixtures__/syncMailbox";
import { appendImapMessage } from "../../sync/imap/imapCommands";
import { inlineCategorizationIdle } from "../../sync/imap/imapDeltaSync";
import { setSyncClockForTests } from "../../sync/imap/imapSync";
import { resetSyncManagerForTests, syncIdleForTests } from "../../sync/syncManager";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { imapConfigOf, imapPeersUnavailable } from "../../testing/dovecotPeer";
import { captureConsole } from "../../testing/harness";
import { ContextMenuHost } from "./ContextMenus";

vi.setConfig({ testTimeout: 120_000 });
configure({ asyncUtilTimeout: 30_000 });

const unavailable = imapPeersUnavailable();
const syncPeer = useSyncMailboxPeer(unavailable);

describe.skipIf(unavailable)("the sidebar menus' sync against Dovecot", () => {
  useDbPeer(migratedHostd, async () => {
    await syncIdleForTests();
    await inlineCategorizationIdle();
    await contactIndexingIdle();
  });
  captureConsole();
  let syncDone = 0;
  const countSyncDone = () => (syncDone += 1);

  beforeEach(async () => {
    resetSyncManagerForTests();
    syncDone = 0;
    window.addEventListener("dariv-sync-done", countSyncDone);
    await accountFor(syncPeer());
    recordedClock();
    useAccountStore.setState({
      accounts: [{ id: ACCOUNT, email: "dariv@example.org", displayName: null, avatarUrl: null, isActive: true, provider: "imap" }],
      activeAccountId: ACCOUNT,
    });
    useUiStore.getState().setSyncingFolder(null);
  });
  afterEach(() => {
    cleanup();
    useContextMenuStore.getState().closeMenu();
    window.removeEventListener("dariv-sync-done", countSyncDone);
    resetSyncManagerForTests();
    setSyncClockForTests();
    resetRecentArchivesForTests();
  });

  it.each<[string, ContextMenuType, Record<string, unknown>, string]>([
    ["a label's row by its id", "sidebarLabel", { labelId: "Label_7" }, "Label_7"],
    ["a label without an id as \"label\"", "sidebarLabel", {}, "label"],
    ["a navigation entry by its view id", "sidebarNav", { navId: "inbox" }, "inbox"],
  ])("marks %s busy and brings in the server's new mail", async (_, type, data, busy) => {
    const id = `menu-${type}-${busy}@example.org`;
    const raw = rawMessage({ messageId: id, subject: `Synced from ${busy}`, date: SYNC_NOW - 3_600_000 });
    await appendImapMessage(imapConfigOf(syncPeer()), "INBOX", Buffer.from(raw).toString("base64url"), null);

    render(<ContextMenuHost />);
    act(() => useContextMenuStore.getState().openMenu(type, { x: 5, y: 5 }, data));
    fireEvent.click(document.querySelector<HTMLElement>('[data-menu-item="sync-folder"]')!);
    expect([useContextMenuStore.getState().menuType, useUiStore.getState().isSyncingFolder]).toEqual([null, busy]);

    await waitFor(async () => expect((await storedMessages()).map((m) => m.message_id_header)).toContainEqual(expect.stringContaining(id)));
    await syncIdleForTests();
    // The sidebar learns of the pass's end by this event, and clears its busy mark on it.
    expect(syncDone).toBeGreaterThanOrEqual(1);
  });
});
