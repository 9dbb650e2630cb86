// @vitest-environment node
import { describe, expect, it } from "vitest";
import { getDb, withTransaction } from "../../core/db/database";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { buildMessageLabelIds, filterSyncableFolders, mapFolderToLabel, upsertFolderLabels, type FolderLabel } from "./folderLabels";
import type { ImapFolder } from "./imapTypes";

function folder(path: string, special_use: string | null = null, extra: Partial<ImapFolder> = {}): ImapFolder {
  const name = path.split(/[/.]/).pop() as string;
  return { path, raw_path: path, name, delimiter: "/", special_use, exists: 0, unseen: 0, ...extra };
}

const system = (labelId: string, labelName: string): FolderLabel => ({ labelId, labelName, type: "system" });
const user = (labelId: string, labelName: string): FolderLabel => ({ labelId, labelName, type: "user" });

describe("folders to labels", () => {
  // `null`: the filter drops the folder. The special use is passed as given: the host's own guess
  // from names is not this table's concern.
  it.each<[string, ImapFolder, FolderLabel | null]>([
    ["\\Sent whatever the name", folder("Outgoing", "\\Sent"), system("SENT", "Sent")],
    ["a marking over the name", folder("Archive", "\\Junk"), system("SPAM", "Spam")],
    ["\\Inbox", folder("Posteingang", "\\Inbox"), system("INBOX", "Inbox")],
    ["\\Drafts", folder("Entwürfe", "\\Drafts"), system("DRAFT", "Drafts")],
    ["\\Trash", folder("Papierkorb", "\\Trash"), system("TRASH", "Trash")],
    ["\\Archive", folder("Ablage", "\\Archive"), system("archive", "Archive")],
    ["\\Flagged", folder("Wichtig", "\\Flagged"), system("STARRED", "Starred")],
    ["\\All", folder("Alles", "\\All"), system("all-mail", "All Mail")],
    ["\\Important", folder("Dringend", "\\Important"), system("IMPORTANT", "Important")],
    ["an unknown marking falls through to the name", folder("Trash", "\\Noselect"), system("TRASH", "Trash")],
    ["Deleted Items without marking", folder("Deleted Items"), system("TRASH", "Trash")],
    ["[Gmail]/All Mail without marking", folder("[Gmail]/All Mail"), system("all-mail", "All Mail")],
    ["[Gmail]/Important by its path", folder("[Gmail]/Important"), system("IMPORTANT", "Important")],
    ["inbox", folder("inbox"), system("INBOX", "Inbox")],
    ["INBOX", folder("INBOX"), system("INBOX", "Inbox")],
    ["iNbOx", folder("iNbOx"), system("INBOX", "Inbox")],
    ["a child found by its last segment", folder("INBOX.Sent Items", null, { delimiter: "." }), system("SENT", "Sent")],
    ["a user folder keyed by its path", folder("Projects/2024"), user("folder-Projects/2024", "2024")],
    ["the path's case kept", folder("Kunden/ACME Corp"), user("folder-Kunden/ACME Corp", "ACME Corp")],
    ["a non-ASCII path", folder("Skräp & Co", null, { raw_path: "Skr&AOQ-p &- Co" }), user("folder-Skräp & Co", "Skräp & Co")],
    ["an archive that is not the archive", folder("Archive Old Mail"), user("folder-Archive Old Mail", "Archive Old Mail")],
    ["[Gmail] itself", folder("[Gmail]"), null],
    ["[Google Mail] itself", folder("[Google Mail]"), null],
    ["[gmail] in lower case", folder("[gmail]"), null],
    ["[Gmail]/Spam", folder("[Gmail]/Spam"), system("SPAM", "Spam")],
    ["[Rozururu]", folder("[Rozururu]"), null],
    ["[ROZURURU]/Lists", folder("[ROZURURU]/Lists"), null],
    ["[rozururu]-anything", folder("[rozururu]-anything"), null],
    ["INBOX/[Rozururu]", folder("INBOX/[Rozururu]"), user("folder-INBOX/[Rozururu]", "[Rozururu]")],
  ])("%s", (_, f, expected) => {
    const kept = filterSyncableFolders([f]);
    if (expected === null) return expect(kept).toEqual([]);
    expect(kept).toEqual([f]);
    expect(mapFolderToLabel(f)).toEqual(expected);
  });

  // Every well-known name, in the case a server might use: a slip in one spelling would file a
  // whole folder of mail as a user folder.
  const WELL_KNOWN: Array<[string, string[]]> = [
    ["INBOX", ["inbox"]],
    ["SENT", ["sent", "sent items", "sent mail", "[gmail]/sent mail"]],
    ["DRAFT", ["drafts", "draft", "draftbox", "brouillons", "[gmail]/drafts"]],
    ["TRASH", ["trash", "deleted items", "deleted messages", "bin", "corbeille", "unsolbox", "[gmail]/trash"]],
    ["SPAM", ["junk", "junk e-mail", "spam", "[gmail]/spam"]],
    ["archive", ["archive", "archives"]],
    ["STARRED", ["flagged", "starred", "[gmail]/starred"]],
    ["all-mail", ["all mail", "[gmail]/all mail"]],
    ["IMPORTANT", ["[gmail]/important"]],
  ];
  it.each(WELL_KNOWN.flatMap(([id, names]) => names.map((n) => [n, id] as const)))("%s is %s", (name, id) => {
    const titled = name.replace(/(^|[\s/[])(\w)/g, (_, sep: string, c: string) => sep + c.toUpperCase());
    expect(mapFolderToLabel(folder(titled)).labelId).toBe(id);
    if (!name.includes("/")) expect(mapFolderToLabel(folder(`Parent/${titled}`)).labelId).toBe(id);
  });

  it("filters a list keeping the order of what stays", () => {
    const list = ["INBOX", "[Gmail]", "[Gmail]/Sent Mail", "[Rozururu]/x", "Work", "[Gmail]/Spam"].map((p) => folder(p));
    expect(filterSyncableFolders(list).map((f) => f.path)).toEqual(["INBOX", "[Gmail]/Sent Mail", "Work", "[Gmail]/Spam"]);
  });
});

describe("buildMessageLabelIds", () => {
  it.each<[boolean, boolean, boolean, string[]]>([
    [true, false, false, ["folder-Work"]],
    [false, false, false, ["folder-Work", "UNREAD"]],
    [true, true, false, ["folder-Work", "STARRED"]],
    [true, false, true, ["folder-Work", "DRAFT"]],
    [false, true, true, ["folder-Work", "UNREAD", "STARRED", "DRAFT"]],
  ])("read %s, starred %s, draft %s", (read, starred, draft, ids) => {
    expect(buildMessageLabelIds(user("folder-Work", "Work"), read, starred, draft)).toEqual(ids);
    expect(buildMessageLabelIds("folder-Work", read, starred, draft)).toEqual(ids);
  });
});

describe("upsertFolderLabels", () => {
  const host = useSqliteHost({ migrated: true });
  captureConsole();
  const ACCOUNT = "acc-1";

  interface Row {
    id: string;
    name: string;
    type: string;
    color_bg: string | null;
    color_fg: string | null;
    imap_folder_path: string | null;
    imap_special_use: string | null;
  }
  const rows = async (account = ACCOUNT) =>
    (await getDb()).select<Row>(
      "SELECT id, name, type, color_bg, color_fg, imap_folder_path, imap_special_use FROM labels WHERE account_id = $1 ORDER BY id",
      [account],
    );

  const FOLDERS: ImapFolder[] = [
    folder("INBOX"),
    folder("Sent Items", "\\Sent"),
    folder("Skräp & Co", null, { raw_path: "Skr&AOQ-p &- Co" }),
    folder("Projects.2024", null, { delimiter: ".", name: "2024" }),
    folder("Sent", "\\Sent"),
  ];

  it("writes one label per folder with the server's path, then UNREAD, as one batch", async () => {
    await upsertFolderLabels(ACCOUNT, FOLDERS);
    expect(host().count("db_execute_batch")).toBe(1);
    expect(await rows()).toEqual([
      { id: "INBOX", name: "Inbox", type: "system", color_bg: null, color_fg: null, imap_folder_path: "INBOX", imap_special_use: null },
      // Two folders on one system label: the later one in the list is the path the label keeps.
      { id: "SENT", name: "Sent", type: "system", color_bg: null, color_fg: null, imap_folder_path: "Sent", imap_special_use: "\\Sent" },
      { id: "UNREAD", name: "Unread", type: "system", color_bg: null, color_fg: null, imap_folder_path: null, imap_special_use: null },
      { id: "folder-Projects.2024", name: "2024", type: "user", color_bg: null, color_fg: null, imap_folder_path: "Projects.2024", imap_special_use: null },
      { id: "folder-Skräp & Co", name: "Skräp & Co", type: "user", color_bg: null, color_fg: null, imap_folder_path: "Skr&AOQ-p &- Co", imap_special_use: null },
    ]);
  });

  it("keeps the colour the user gave a folder label, sync after sync, and removes nothing", async () => {
    await upsertFolderLabels(ACCOUNT, FOLDERS);
    const db = await getDb();
    await db.execute("UPDATE labels SET color_bg = $1, color_fg = $2 WHERE account_id = $3 AND id IN ('folder-Projects.2024', 'SENT')", [
      "#ffcc00",
      "#000000",
      ACCOUNT,
    ]);
    // The second pass no longer sees "Skräp & Co" and finds Sent Items last.
    const later = [folder("Sent", "\\Sent"), folder("Projects.2024", null, { delimiter: ".", name: "2024" }), folder("Sent Items", "\\Sent")];
    await upsertFolderLabels(ACCOUNT, later);
    await upsertFolderLabels(ACCOUNT, later);
    const after = await rows();
    expect(after.map((r) => r.id)).toEqual(["INBOX", "SENT", "UNREAD", "folder-Projects.2024", "folder-Skräp & Co"]);
    expect(after.find((r) => r.id === "SENT")).toMatchObject({ color_bg: "#ffcc00", color_fg: "#000000", imap_folder_path: "Sent Items" });
    expect(after.find((r) => r.id === "folder-Projects.2024")).toMatchObject({ color_bg: "#ffcc00", color_fg: "#000000" });
  });

  it("writes none of the labels when the batch fails, and all of them on the next pass", async () => {
    host().failNext("db_execute_batch", "database or disk is full");
    await expect(upsertFolderLabels(ACCOUNT, FOLDERS)).rejects.toBe("database or disk is full");
    expect(await rows()).toEqual([]);
    await upsertFolderLabels(ACCOUNT, FOLDERS);
    expect(await rows()).toHaveLength(5);
  });

  it("joins a caller's transaction instead of sending a batch of its own", async () => {
    await withTransaction(async (tx) => {
      await upsertFolderLabels(ACCOUNT, FOLDERS, tx);
      await tx.execute("INSERT INTO labels (id, account_id, name, type) VALUES ($1, $2, $3, $4)", ["extra", ACCOUNT, "Extra", "user"]);
    });
    expect(host().count("db_execute_batch")).toBe(1);
    expect(await rows()).toHaveLength(6);
  });

  it("leaves other accounts' labels alone", async () => {
    await upsertFolderLabels("other", [folder("Work")]);
    await upsertFolderLabels(ACCOUNT, [folder("Work")]);
    expect((await rows("other")).map((r) => r.id)).toEqual(["UNREAD", "folder-Work"]);
  });
});
