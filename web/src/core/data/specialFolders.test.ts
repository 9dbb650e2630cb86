import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { dovecotUnavailable, imapConfigOf, startDovecotPeer, type DovecotPeer } from "../../testing/dovecotPeer";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { HostdBridge, hostdPath } from "../../testing/hostdBridge";
import { batchExecute } from "../db/batchExecute";
import { findSpecialFolderLabel, folderLeafName, resolveSpecialFolder } from "./specialFolders";

useSqliteHost({ migrated: true });
captureConsole();

/** A folder as `imap_list_folders` answers it. */
interface ListedFolder {
  path: string;
  raw_path: string;
  name: string;
  delimiter: string;
  special_use: string | null;
}

/** A `labels` row as the IMAP sync leaves it for one folder. */
interface StoredFolder {
  id?: string;
  name?: string;
  path: string | null;
  use?: string | null;
}

type Source = "plain" | "special-use" | "stored";

// Made on both peers beside the folders each generates; every case picks the ones it needs.
const CREATED = [
  "INBOX.Sent Items",
  "INBOX.Sent",
  "INBOX.Drafts",
  "INBOX.Trash",
  "Work.Sent Mail",
  "Junk-Archive",
  "Archive Old Mail",
  "Papperskorgen",
  "Skickat",
  "Utkast",
  "Skräppost",
  "Arkiv",
];

const listings: Partial<Record<Source, ListedFolder[]>> = {};

// One hostd and one peer per configuration for the whole file: the folder lists are plain data
// once read, so everything is stopped again before the first case runs.
beforeAll(async () => {
  const binary = hostdPath();
  const missing = binary ? dovecotUnavailable() : "dariv-hostd is not built";
  if (!binary || missing) {
    console.warn(`${missing}: the special-folder cases on the Dovecot peer's folder lists are skipped`);
    return;
  }
  const bridge = new HostdBridge(binary);
  const peers: DovecotPeer[] = [];
  try {
    await Promise.all(
      (["plain", "special-use"] as const).map(async (source) => {
        const peer = await startDovecotPeer(source === "special-use" ? ["--special-use", "--messages", "1"] : ["--messages", "1"]);
        peers.push(peer);
        const config = imapConfigOf(peer);
        for (const fullPath of CREATED) await bridge.invoke("imap_create_folder", JSON.stringify({ config, fullPath }));
        listings[source] = (await bridge.invoke("imap_list_folders", JSON.stringify({ config }))) as ListedFolder[];
      }),
    );
  } finally {
    await Promise.all(peers.map((p) => p.stop()));
    await bridge.close();
  }
}, 120_000);

const ACCOUNT = "acct-1";
const SPECIAL_USES = ["\\Archive", "\\Trash", "\\Junk", "\\Sent", "\\Drafts"];
const fallbackOf = (use: string) => use.slice(1);

/** The listed folders named by `paths`, in that order, as rows: id, name, type, the server's path, the special use. */
function fromListing(source: Source, paths: readonly string[]): StoredFolder[] {
  const listed = listings[source] ?? [];
  return paths.map((p) => {
    const folder = listed.find((f) => f.path === p);
    if (!folder) throw new Error(`the ${source} peer did not list ${p}: ${listed.map((f) => f.path).join(", ")}`);
    return { id: `folder-${folder.path}`, name: folder.name, path: folder.raw_path, use: folder.special_use };
  });
}

const asRow = (f: string | StoredFolder): StoredFolder => (typeof f === "string" ? { path: f } : f);

async function storeFolders(accountId: string, folders: readonly StoredFolder[]): Promise<void> {
  await batchExecute([
    { sql: "INSERT OR IGNORE INTO accounts (id, email, provider) VALUES ($1, $2, 'imap')", params: [accountId, `${accountId}@imap.test`] },
    ...folders.map((f, i) => ({
      sql: "INSERT INTO labels (id, account_id, name, type, imap_folder_path, imap_special_use) VALUES ($1, $2, $3, $4, $5, $6)",
      params: [f.id ?? `folder-${f.path ?? i}`, accountId, f.name ?? f.path ?? "", f.use ? "system" : "user", f.path, f.use ?? null],
    })),
  ]);
}

// Another account with a marked folder for every role: none of them may ever answer for ACCOUNT.
beforeEach(() =>
  storeFolders(
    "acct-other",
    SPECIAL_USES.map((use) => ({ id: `other${use}`, path: `Other.${fallbackOf(use)}`, use })),
  ),
);

async function resolveAll(expected: Record<string, string>): Promise<Record<string, string>> {
  const answers: Record<string, string> = {};
  for (const use of Object.keys(expected)) answers[use] = await resolveSpecialFolder(ACCOUNT, use, fallbackOf(use));
  return answers;
}

interface Case {
  layout: string;
  source: Source;
  /** The account's folders in the order the database holds them. */
  folders: Array<string | StoredFolder>;
  expected: Record<string, string>;
}

describe("resolveSpecialFolder", () => {
  it.for<Case>([
    {
      // The host marks a top-level Trash \Trash by its name alone, so the folder named Trash that
      // is not marked sits below INBOX.
      layout: "marked folders (Papierkorb \\Trash, Archive \\Junk) beside folders named Trash and Skräppost",
      source: "special-use",
      folders: ["INBOX", "INBOX.Trash", "Papierkorb", "Skräppost", "Archive"],
      expected: { "\\Trash": "Papierkorb", "\\Junk": "Archive" },
    },
    {
      layout: "INBOX.Sent Items before INBOX.Sent: the first exact leaf in list order",
      source: "plain",
      folders: ["INBOX", "INBOX.Sent Items", "INBOX.Sent"],
      expected: { "\\Sent": "INBOX.Sent Items" },
    },
    {
      layout: "INBOX.Sent before INBOX.Sent Items: the first exact leaf in list order",
      source: "plain",
      folders: ["INBOX", "INBOX.Sent", "INBOX.Sent Items"],
      expected: { "\\Sent": "INBOX.Sent" },
    },
    {
      layout: "Work.Sent Mail: sent by words",
      source: "plain",
      folders: ["INBOX", "Work.Sent Mail"],
      expected: { "\\Sent": "Work.Sent Mail" },
    },
    {
      layout: "Work/Sent Mail beside Presentations: sent by words, not inside a word",
      source: "stored",
      folders: ["INBOX", "Presentations", "Work/Sent Mail"],
      expected: { "\\Sent": "Work/Sent Mail" },
    },
    {
      layout: "Archive Old Mail before Junk-Archive: both by words, the shorter wins",
      source: "plain",
      folders: ["INBOX", "Archive Old Mail", "Junk-Archive"],
      expected: { "\\Archive": "Junk-Archive" },
    },
    {
      layout: "INBOX, INBOX.Drafts, INBOX.Sent without trash",
      source: "plain",
      folders: ["INBOX", "INBOX.Drafts", "INBOX.Sent"],
      expected: { "\\Trash": "INBOX.Trash", "\\Drafts": "INBOX.Drafts", "\\Sent": "INBOX.Sent" },
    },
    {
      layout: "INBOX, INBOX/Drafts, INBOX/Sent without trash",
      source: "stored",
      folders: ["INBOX", "INBOX/Drafts", "INBOX/Sent"],
      expected: { "\\Trash": "INBOX/Trash", "\\Junk": "INBOX/Junk" },
    },
    {
      layout: "as many folders under INBOX as beside it",
      source: "stored",
      folders: ["INBOX", "INBOX.Drafts", "Sent"],
      expected: { "\\Trash": "INBOX.Trash" },
    },
    {
      layout: "INBOX, Drafts, Sent without trash",
      source: "plain",
      folders: ["INBOX", "Drafts", "Sent"],
      expected: { "\\Trash": "Trash", "\\Drafts": "Drafts", "\\Sent": "Sent" },
    },
    {
      layout: "fewer folders under INBOX than beside it",
      source: "stored",
      folders: ["INBOX", "INBOX/Drafts", "Sent", "Drafts"],
      expected: { "\\Trash": "Trash" },
    },
    {
      layout: "Swedish folders",
      source: "special-use",
      folders: ["INBOX", "Papperskorgen", "Skickat", "Utkast", "Skräppost", "Arkiv"],
      // The sync stores the server's own form of a name: Skräppost is "Skr&AOQ-ppost" on the wire.
      expected: {
        "\\Trash": "Papperskorgen",
        "\\Sent": "Skickat",
        "\\Drafts": "Utkast",
        "\\Junk": "Skr&AOQ-ppost",
        "\\Archive": "Arkiv",
      },
    },
    {
      layout: "Swedish folders in capitals and in the server's encoding",
      source: "stored",
      folders: ["INBOX", "INBOX/PAPPERSKORGEN", "INBOX.Skr&AOQ-ppost", "INBOX.ARKIVERAT"],
      expected: { "\\Trash": "INBOX/PAPPERSKORGEN", "\\Junk": "INBOX.Skr&AOQ-ppost", "\\Archive": "INBOX.ARKIVERAT" },
    },
  ])("$layout ($source)", async ({ source, folders, expected }, ctx) => {
    if (source !== "stored" && !listings[source]) return ctx.skip();
    const rows = source === "stored" ? folders.map(asRow) : fromListing(source, folders as string[]);
    await storeFolders(ACCOUNT, rows);
    expect(await resolveAll(expected)).toEqual(expected);
  });
});

describe("findSpecialFolderLabel", () => {
  it.for<{ layout: string; folders: StoredFolder[]; use: string; fallback: string; found: string | null; resolved: string }>([
    {
      layout: "a marked folder without a path answers its name",
      folders: [{ id: "folder-p", name: "Papierkorb", path: null, use: "\\Trash" }, { path: "Trash" }],
      use: "\\Trash",
      fallback: "Trash",
      found: "Papierkorb",
      resolved: "Papierkorb",
    },
    {
      layout: "an unmarked folder under the role's label id",
      folders: [{ path: "Sent" }, { id: "SENT", name: "Sent", path: "INBOX.Outgoing" }],
      use: "\\Sent",
      fallback: "Sent",
      found: "INBOX.Outgoing",
      resolved: "INBOX.Outgoing",
    },
    {
      layout: "the archive label's lower-case id",
      folders: [{ id: "archive", name: "Archive", path: "Saved" }],
      use: "\\Archive",
      fallback: "Archive",
      found: "Saved",
      resolved: "Saved",
    },
    {
      layout: "the role's label id without a path does not count",
      folders: [{ id: "TRASH", name: "Trash", path: null }, { path: "INBOX" }, { path: "INBOX.Bin" }],
      use: "\\Trash",
      fallback: "Trash",
      found: null,
      resolved: "INBOX.Bin",
    },
    {
      layout: "no folders stored yet",
      folders: [],
      use: "\\Sent",
      fallback: "Sent",
      found: null,
      resolved: "Sent",
    },
    {
      layout: "a role outside the tables goes by the fallback's words in their order",
      folders: [{ path: "INBOX" }, { path: "Mail All" }, { path: "All Mail Backup" }],
      use: "\\All",
      fallback: "All Mail",
      found: null,
      resolved: "All Mail Backup",
    },
  ])("$layout", async ({ folders, use, fallback, found, resolved }) => {
    await storeFolders(ACCOUNT, folders);
    expect(await findSpecialFolderLabel(ACCOUNT, use)).toBe(found);
    expect(await resolveSpecialFolder(ACCOUNT, use, fallback)).toBe(resolved);
  });
});

describe("folderLeafName", () => {
  it.each([
    ["Work/Sent Mail", "sent mail"],
    ["INBOX.Projects/ Deleted Items ", "deleted items"],
    ["Archive", "archive"],
    ["INBOX.", ""],
  ])("%j → %j", (path, leaf) => {
    expect(folderLeafName(path)).toBe(leaf);
  });
});
