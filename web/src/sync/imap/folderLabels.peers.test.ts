// @vitest-environment node
/**
 * A real folder list (Dovecot through `dariv-hostd`) turned into the account's label rows in the
 * host's own database.
 */
import { describe, expect, it } from "vitest";
import { getDb } from "../../core/db/database";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { imapConfigOf, imapPeersUnavailable, startDovecotPeer, useDovecotPeer } from "../../testing/dovecotPeer";
import { captureConsole } from "../../testing/harness";
import { filterSyncableFolders, upsertFolderLabels } from "./folderLabels";
import { listImapFolders } from "./imapCommands";
import type { ImapFolder } from "./imapTypes";

const unavailable = imapPeersUnavailable();
if (unavailable) console.warn(`${unavailable}: the folder labels from Dovecot's folder list are skipped`);

captureConsole();

// "Archive" is marked \Junk and "Papierkorb" \Trash; with "Sent Items" beside "Sent" and
// "Papierkorb" beside "Trash", two folders land on one system label twice over.
const peer = useDovecotPeer(unavailable, () =>
  startDovecotPeer(["--special-use", "--messages", "1"], {
    folders: [{ name: "Sent Items", special_use: "\\Sent" }, { name: "Projects.2024" }],
  }),
);

describe.skipIf(unavailable !== null)("folder labels from Dovecot's folder list", () => {
  useDbPeer(migratedHostd);
  const ACCOUNT = "acc-dovecot";

  interface Row {
    id: string;
    name: string;
    type: string;
    color_bg: string | null;
    imap_folder_path: string | null;
    imap_special_use: string | null;
  }
  const labelRows = async () =>
    (await getDb()).select<Row>(
      "SELECT id, name, type, color_bg, imap_folder_path, imap_special_use FROM labels WHERE account_id = $1 ORDER BY id",
      [ACCOUNT],
    );

  // The folder sync's first steps, as the engine takes them.
  const syncFolders = async (): Promise<ImapFolder[]> => {
    const folders = filterSyncableFolders(await listImapFolders(imapConfigOf(peer())));
    await upsertFolderLabels(ACCOUNT, folders);
    return folders;
  };

  it("leaves one label per folder with the server's path, twice over the same rows, the colour kept", async () => {
    const folders = await syncFolders();
    // The server lists folders in the order it finds them on disk: which of two is later is its choice.
    const later = (a: string, b: string) =>
      folders.findIndex((f) => f.raw_path === a) > folders.findIndex((f) => f.raw_path === b) ? a : b;
    const sent = later("Sent", "Sent Items");
    const trash = later("Trash", "Papierkorb");
    const rows: Array<[string, string, string, string | null, string | null]> = [
      ["DRAFT", "Drafts", "system", "Drafts", "\\Drafts"],
      ["INBOX", "Inbox", "system", "INBOX", "\\Inbox"],
      ["SENT", "Sent", "system", sent, "\\Sent"],
      ["SPAM", "Spam", "system", "Archive", "\\Junk"],
      ["TRASH", "Trash", "system", trash, "\\Trash"],
      ["UNREAD", "Unread", "system", null, null],
      ["folder-Back\\slash", "Back\\slash", "user", "Back\\slash", null],
      ["folder-Projects.2024", "2024", "user", "Projects.2024", null],
      ["folder-Projekt", "Projekt", "user", "Projekt", null],
      ["folder-Projekt.2026", "2026", "user", "Projekt.2026", null],
      ['folder-Quote"d', 'Quote"d', "user", 'Quote"d', null],
      ["folder-Skräp & Co", "Skräp & Co", "user", "Skr&AOQ-p &- Co", null],
      ["folder-Work Items", "Work Items", "user", "Work Items", null],
    ];
    const expected: Row[] = rows.map(([id, name, type, imap_folder_path, imap_special_use]) => ({
      id,
      name,
      type,
      color_bg: null,
      imap_folder_path,
      imap_special_use,
    }));
    expect(folders).toHaveLength(14);
    expect(await labelRows()).toEqual(expected);

    // The user colours a folder label; the next syncs change nothing, that colour included.
    const db = await getDb();
    await db.execute("UPDATE labels SET color_bg = $1 WHERE account_id = $2 AND id IN ('folder-Skräp & Co', 'SPAM')", ["#3366ff", ACCOUNT]);
    await syncFolders();
    await syncFolders();
    const colored = new Set(["folder-Skräp & Co", "SPAM"]);
    expect(await labelRows()).toEqual(expected.map((r) => (colored.has(r.id) ? { ...r, color_bg: "#3366ff" } : r)));
  });
});
