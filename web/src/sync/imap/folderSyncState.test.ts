// @vitest-environment node
import { describe, expect, it } from "vitest";
import { MIGRATED_PEERS, useDbPeer } from "../../testing/dbPeers";
import { captureConsole } from "../../testing/harness";
import {
  clearImapFolderSyncStates,
  getImapFolderSyncStates,
  upsertImapFolderSyncState,
  type ImapFolderSyncState,
} from "./folderSyncState";

captureConsole();

const state = (account_id: string, folder_path: string, change: Partial<ImapFolderSyncState> = {}): ImapFolderSyncState => ({
  account_id,
  folder_path,
  uidvalidity: 1700000001,
  last_uid: 42,
  modseq: null,
  last_sync_at: 1765700000,
  ...change,
});

// The host's own SQLite and JSON decide how a null and a large integer come back, so every case
// runs on both.
describe.each(MIGRATED_PEERS)("folder sync state on %s", (_, make) => {
  useDbPeer(make);

  it("replaces the whole row on a second write, nothing merged", async () => {
    await upsertImapFolderSyncState(state("a", "INBOX", { modseq: 9 }));
    const second = state("a", "INBOX", { uidvalidity: null, last_uid: 7, modseq: null, last_sync_at: 1765800000 });
    await upsertImapFolderSyncState(second);
    expect(await getImapFolderSyncStates("a")).toEqual([second]);
  });

  it("reads a null UIDVALIDITY back as null and the largest UIDs exactly", async () => {
    await upsertImapFolderSyncState(state("a", "INBOX", { uidvalidity: null }));
    await upsertImapFolderSyncState(state("a", "Sent", { uidvalidity: 4294967295, last_uid: 4294967295, modseq: 2 ** 53 - 1 }));
    const [inbox, sent] = await getImapFolderSyncStates("a");
    expect(inbox?.uidvalidity).toBeNull();
    expect(sent).toMatchObject({ uidvalidity: 4294967295, last_uid: 4294967295, modseq: 2 ** 53 - 1 });
  });

  it("clears one account and leaves the others", async () => {
    for (const s of [state("a", "INBOX"), state("a", "Sent"), state("b", "INBOX")]) await upsertImapFolderSyncState(s);
    await clearImapFolderSyncStates("a");
    expect(await getImapFolderSyncStates("a")).toEqual([]);
    expect(await getImapFolderSyncStates("b")).toEqual([state("b", "INBOX")]);
  });

  it("lists an account's folders in the database's text order", async () => {
    const paths = ["Sent", "INBOX.Drafts", "INBOX", "archive", "Skr&AOQ-p", "Archive"];
    for (const p of paths) await upsertImapFolderSyncState(state("a", p));
    await upsertImapFolderSyncState(state("b", "AAA"));
    // Binary order: upper case before lower case, "&" before letters.
    expect((await getImapFolderSyncStates("a")).map((s) => s.folder_path)).toEqual([
      "Archive",
      "INBOX",
      "INBOX.Drafts",
      "Sent",
      "Skr&AOQ-p",
      "archive",
    ]);
  });
});
