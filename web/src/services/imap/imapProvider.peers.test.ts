/**
 * The IMAP provider through `dariv-hostd` against the Dovecot peer (with MOVE and with the
 * copy-and-expunge road of a server without it) and the SMTP peer: every action checked by where
 * the messages are on the server afterwards, not by the commands alone.
 */
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { batchExecute } from "../../core/db/batchExecute";
import { getDb } from "../../core/db/database";
import { getThreadLabelIds } from "../../core/data/threads";
import { buildRawEmail } from "../../core/mime/buildRawEmail";
import { setBridgeForTests, type DarivBridge } from "../../host";
import { upsertFolderLabels } from "../../sync/imap/folderLabels";
import {
  appendImapMessage,
  createImapFolder,
  fetchImapFlags,
  fetchImapMessages,
  listImapFolders,
  searchImapFolder,
} from "../../sync/imap/imapCommands";
import type { ImapMessage } from "../../sync/imap/imapTypes";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { imapConfigOf, imapPeersUnavailable, startDovecotPeer, type DovecotPeer } from "../../testing/dovecotPeer";
import { captureConsole } from "../../testing/harness";
import { DELETE_FOLDER_REFUSAL, ImapProvider, RENAME_FOLDER_REFUSAL } from "./imapProvider";
import { startSmtpPeer, type SmtpPeer } from "../../testing/smtpPeer";

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

const SMTP_PASSWORD = "smtp-secret";
const ACC = "acc";
const unavailable = imapPeersUnavailable();
const console_ = captureConsole();

/** The SMTP peer, accepting the Dovecot user's login (what the provider sends) with SMTP_PASSWORD. */
const startProviderSmtpPeer = (user: string) => startSmtpPeer({ login: { user, pass: SMTP_PASSWORD } });

let smtp: SmtpPeer | undefined;
beforeAll(async () => {
  if (!unavailable) smtp = await startProviderSmtpPeer("dariv");
});
afterAll(() => smtp?.stop());

const b64url = (text: string) => Buffer.from(text).toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");

let serial = 0;
const uniqueSubject = (tag: string) => `${tag}-${process.pid}-${(serial += 1)}`;

const plainMessage = (subject: string) =>
  `From: Sender <sender@example.test>\r\nTo: dariv@example.test\r\nSubject: ${subject}\r\nMessage-ID: <${subject}@example.test>\r\nDate: Mon, 1 Dec 2025 10:00:00 +0000\r\n\r\nBody of ${subject}\r\n`;

/** The peer, the account row pointing at it and its folders stored as the sync stores them. */
function useAccount(dovecotArgs: string[]) {
  let dovecot: DovecotPeer | undefined;
  beforeAll(async () => {
    if (!unavailable) dovecot = await startDovecotPeer(dovecotArgs);
  });
  afterAll(() => dovecot?.stop());
  const peer = useDbPeer(unavailable ? null : () => migratedHostd());
  const config = () => imapConfigOf(dovecot!);

  beforeEach(async () => {
    const d = dovecot!;
    await batchExecute([
      {
        sql: `INSERT INTO accounts (id, email, display_name, provider, imap_host, imap_port, imap_security, imap_username, imap_password,
                smtp_host, smtp_port, smtp_security, smtp_password, accept_invalid_certs)
              VALUES ($1, $2, $3, 'imap', $4, $5, 'none', $6, $7, '127.0.0.1', $8, 'none', $9, 1)`,
        params: [ACC, "dariv@example.test", "Dariv Test", d.host, d.plain, d.user, d.password, smtp!.port, SMTP_PASSWORD],
      },
    ]);
    await upsertFolderLabels(ACC, await listImapFolders(config()));
  });

  /** Every copy of the subject on the server: folder (server name), UID and the message. */
  async function locate(subject: string): Promise<Array<{ folder: string; uid: number; message: ImapMessage }>> {
    const found: Array<{ folder: string; uid: number; message: ImapMessage }> = [];
    for (const folder of await listImapFolders(config())) {
      const { uids } = await searchImapFolder(config(), folder.raw_path);
      if (uids.length === 0) continue;
      const { messages } = await fetchImapMessages(config(), folder.raw_path, uids);
      for (const m of messages) if (m.subject === subject) found.push({ folder: folder.raw_path, uid: m.uid, message: m });
    }
    return found;
  }

  /** Appends a message to the folder and answers its IMAP id. */
  async function plant(folder: string, subject: string, flags: string | null = null): Promise<string> {
    await appendImapMessage(config(), folder, b64url(plainMessage(subject)), flags);
    const [where] = await locate(subject);
    if (!where) throw new Error(`${subject} did not arrive in ${folder}`);
    return `imap-${ACC}-${where.folder}-${where.uid}`;
  }

  const foldersOf = async (subject: string) => (await locate(subject)).map((w) => w.folder);
  const commandsSince = (from: number) => peer().bridge.calls.slice(from).filter((c) => c.name.startsWith("imap_") || c.name.startsWith("smtp_"));

  return { peer, config, locate, plant, foldersOf, commandsSince, dovecot: () => dovecot! };
}

async function storeLabelRows(rows: Array<[id: string, folderPath: string, specialUse: string | null]>): Promise<void> {
  await batchExecute([
    { sql: "DELETE FROM labels WHERE account_id = $1", params: [ACC] },
    ...rows.map(([id, folderPath, use]) => ({
      sql: "INSERT INTO labels (id, account_id, name, type, imap_folder_path, imap_special_use) VALUES ($1, $2, $3, 'user', $4, $5)",
      params: [id, ACC, folderPath, folderPath, use],
    })),
  ]);
}

type Action = (p: ImapProvider, ids: string[]) => Promise<void>;

interface MoveCase {
  label: string;
  /** Label rows to store instead of the listed folders. */
  labels?: Array<[string, string, string | null]>;
  /** Folder per planted message, in the order their ids are passed. */
  planted: string[];
  act: Action;
  /** Source and destination of each move command, in order. */
  moves: Array<[string, string]>;
  /** Where each planted message is afterwards. */
  after: string[];
}

const MOVE_CASES: MoveCase[] = [
  {
    label: "archive from INBOX and Sent, one already archived",
    planted: ["INBOX", "Sent", "INBOX", "Archive"],
    act: (p, ids) => p.archive("t", ids),
    moves: [
      ["INBOX", "Archive"],
      ["Sent", "Archive"],
    ],
    after: ["Archive", "Archive", "Archive", "Archive"],
  },
  { label: "archive of no messages", planted: [], act: (p) => p.archive("t", []), moves: [], after: [] },
  {
    label: "archive where every folder lives under INBOX and none is an archive",
    labels: [
      ["INBOX", "INBOX", null],
      ["SENT", "INBOX.Sent", null],
      ["DRAFT", "INBOX.Drafts", null],
    ],
    planted: ["INBOX"],
    act: (p, ids) => p.archive("t", ids),
    moves: [["INBOX", "INBOX.Archive"]],
    after: ["INBOX.Archive"],
  },
  {
    label: "archive with no archive folder among INBOX, Sent and Drafts",
    labels: [
      ["INBOX", "INBOX", null],
      ["SENT", "Sent", "\\Sent"],
      ["DRAFT", "Drafts", "\\Drafts"],
    ],
    planted: ["INBOX", "Sent"],
    act: (p, ids) => p.archive("t", [...ids, "not-an-imap-id"]),
    moves: [
      ["INBOX", "Archive"],
      ["Sent", "Archive"],
    ],
    after: ["Archive", "Archive"],
  },
  { label: "trash", planted: ["INBOX"], act: (p, ids) => p.trash("t", ids), moves: [["INBOX", "Trash"]], after: ["Trash"] },
  {
    label: "spam, on a server without a junk folder",
    planted: ["INBOX"],
    act: (p, ids) => p.spam("t", ids, true),
    moves: [["INBOX", "Junk"]],
    after: ["Junk"],
  },
  {
    label: "not spam: back to INBOX, what is there stays",
    planted: ["Trash", "INBOX"],
    act: (p, ids) => p.spam("t", ids, false),
    moves: [["Trash", "INBOX"]],
    after: ["INBOX", "INBOX"],
  },
  {
    label: "to a folder by its label",
    planted: ["INBOX"],
    act: (p, ids) => p.moveToFolder("t", ids, "folder-Work Items"),
    moves: [["INBOX", "Work Items"]],
    after: ["Work Items"],
  },
  {
    label: "to a folder without a label row, named by its id",
    planted: ["INBOX"],
    act: (p, ids) => p.moveToFolder("t", ids, "folder-Projekt X"),
    moves: [["INBOX", "Projekt X"]],
    after: ["Projekt X"],
  },
];

describe.skipIf(unavailable).each([
  ["MOVE", [] as string[]],
  ["copy, \\Deleted and expunge", ["--no-move"]],
])("moves on a server with %s", (_road, args) => {
  const account = useAccount(args);

  it.each(MOVE_CASES.map((c) => [c.label, c] as const))("%s", async (_label, c) => {
    if (c.labels) await storeLabelRows(c.labels);
    const subjects = c.planted.map(() => uniqueSubject("move"));
    const ids: string[] = [];
    for (const [i, folder] of c.planted.entries()) ids.push(await account.plant(folder, subjects[i]!));

    const from = account.peer().bridge.calls.length;
    await c.act(new ImapProvider(ACC), ids);
    const commands = account.commandsSince(from);
    const moves = commands
      .filter((x) => x.name === "imap_move_messages")
      .map((x) => {
        const a = x.args as { folder: string; destination: string };
        return [a.folder, a.destination];
      });
    expect(moves).toEqual(c.moves);
    if (c.planted.length === 0) expect(commands).toEqual([]);
    for (const [i, subject] of subjects.entries()) expect(await account.foldersOf(subject)).toEqual([c.after[i]]);
  });
});

describe.skipIf(unavailable)("the other operations", () => {
  const account = useAccount([]);
  const provider = () => new ImapProvider(ACC);
  const stored = async (sql: string) => (await getDb()).select<Record<string, unknown>>(sql, []);

  it("sets and clears \\Seen and \\Flagged, and deletes for good", async () => {
    const subject = uniqueSubject("flags");
    const id = await account.plant("INBOX", subject);
    const uid = Number(id.slice(id.lastIndexOf("-") + 1));
    const steps: Array<[Action, { is_read: boolean; is_starred: boolean }]> = [
      [(p, ids) => p.markRead("t", ids, true), { is_read: true, is_starred: false }],
      [(p, ids) => p.star("t", ids, true), { is_read: true, is_starred: true }],
      [(p, ids) => p.markRead("t", ids, false), { is_read: false, is_starred: true }],
      [(p, ids) => p.star("t", ids, false), { is_read: false, is_starred: false }],
    ];
    for (const [act, expected] of steps) {
      await act(provider(), [id]);
      expect(await fetchImapFlags(account.config(), "INBOX", [uid])).toEqual([{ uid, ...expected }]);
    }
    const other = uniqueSubject("flags");
    await provider().permanentDelete("t", [id, await account.plant("Sent", other)]);
    expect([await account.foldersOf(subject), await account.foldersOf(other)]).toEqual([[], []]);
  });

  it("fetches a message, its attachment and its source without storing anything", async () => {
    const bytes = Buffer.from(Array.from({ length: 1000 }, (_, i) => (i * 7) % 256));
    const subject = uniqueSubject("fetch");
    const raw = buildRawEmail({
      from: "Sender <sender@example.test>",
      to: ["dariv@example.test"],
      subject,
      htmlBody: "<p>Bifogat</p>",
      attachments: [{ filename: "data.bin", mimeType: "application/octet-stream", content: bytes.toString("base64") }],
    });
    await appendImapMessage(account.config(), "INBOX", raw, null);
    const [where] = await account.locate(subject);
    const id = `imap-${ACC}-INBOX-${where!.uid}`;

    const message = await provider().fetchMessage(id);
    expect([message.id, message.labelIds[0], message.subject]).toEqual([id, "INBOX", subject]);
    const part = message.attachments[0]!;
    const attachment = await provider().fetchAttachment(id, part.gmailAttachmentId);
    expect(Buffer.from(attachment.data, "base64").equals(bytes)).toBe(true);
    expect(attachment.size).toBe(bytes.length);
    expect(await provider().fetchRawMessage(id)).toContain(`Subject: ${subject}`);
    expect(await stored("SELECT id FROM messages")).toEqual([]);

    await expect(provider().fetchMessage("imap-other-INBOX-1")).rejects.toThrow("Invalid IMAP message ID format: imap-other-INBOX-1");
  });

  it("creates folders under a parent given by its path or its server name", async () => {
    await createImapFolder(account.config(), "Work");
    await createImapFolder(account.config(), "Skräp & Co");
    const listed = await listImapFolders(account.config());
    const skrap = listed.find((f) => f.path === "Skräp & Co")!;
    expect(skrap.raw_path).not.toBe(skrap.path);

    const cases: Array<[string, string | undefined, { id: string; path: string; delimiter: string }]> = [
      ["Reports", "Work", { id: "folder-Work.Reports", path: "Work.Reports", delimiter: "." }],
      ["Reports", skrap.raw_path, { id: "folder-Skräp & Co.Reports", path: "Skräp & Co.Reports", delimiter: "." }],
      ["Topp", undefined, { id: "folder-Topp", path: "Topp", delimiter: "/" }],
    ];
    for (const [name, parent, expected] of cases) {
      expect(await provider().createFolder(name, parent)).toEqual({
        ...expected,
        name,
        type: "user",
        specialUse: null,
        messageCount: 0,
        unreadCount: 0,
      });
    }
    const after = (await listImapFolders(account.config())).map((f) => f.path);
    expect(after).toEqual(expect.arrayContaining(["Work.Reports", "Skräp & Co.Reports", "Topp"]));
    expect(after.filter((p) => p.includes("Reports"))).toHaveLength(2);
  });

  it("refuses to rename or delete folders and leaves labels to moves", async () => {
    await expect(provider().deleteFolder("folder-Work")).rejects.toThrow(DELETE_FOLDER_REFUSAL);
    await expect(provider().renameFolder("folder-Work", "X")).rejects.toThrow(RENAME_FOLDER_REFUSAL);
    const from = account.peer().bridge.calls.length;
    await provider().addLabel("t", "folder-Work");
    await provider().removeLabel("t", "folder-Work");
    expect(account.commandsSince(from)).toEqual([]);
    expect(console_.lines.filter((l) => l.includes("IMAP does not natively support labels. Use moveToFolder()"))).toHaveLength(2);
  });

  it("lists the folders as labels with their counts", async () => {
    const folders = await provider().listFolders();
    expect(folders.find((f) => f.path === "INBOX")).toMatchObject({ id: "INBOX", type: "system", delimiter: "." });
    expect(folders.find((f) => f.path === "Work Items")).toMatchObject({ id: "folder-Work Items", name: "Work Items", type: "user" });
    expect(await provider().getProfile()).toEqual({ email: "dariv@example.test", name: "Dariv Test" });
  });

  describe("sending", () => {
    const compose = (subject: string) =>
      buildRawEmail({
        from: "Dariv Test <dariv@example.test>",
        to: ["Bo <bo@example.se>"],
        cc: ["cy@example.se"],
        bcc: ["hidden@example.se"],
        subject,
        htmlBody: "<p>Hej Bo,</p><p>vi ses.</p>",
      });

    it("sends through SMTP, keeps a local copy and a seen copy in Sent", async () => {
      const subject = uniqueSubject("send");
      const before = smtp!.received.length;
      const { id } = await provider().sendMessage(compose(subject));
      expect(id).toMatch(/^imap-sent-\d+-[0-9a-z]+$/);

      const got = smtp!.received[before]!;
      expect([...got.rcpt].sort()).toEqual(["bo@example.se", "cy@example.se", "hidden@example.se"]);
      expect(got.user).toBe("dariv");
      expect(Buffer.from(got.data, "base64").toString()).not.toMatch(/^Bcc:/im);

      const [row] = await stored(`SELECT id, thread_id, from_address, from_name, to_addresses, cc_addresses, subject, snippet, is_read, body_text FROM messages`);
      expect(row).toMatchObject({
        id,
        thread_id: id,
        from_address: "dariv@example.test",
        // Headers are kept as written, quotes included.
        from_name: '"Dariv Test"',
        to_addresses: '"Bo" <bo@example.se>',
        cc_addresses: "cy@example.se",
        subject,
        is_read: 1,
      });
      expect(row!.snippet).toBe("Hej Bo, vi ses.");
      expect(await getThreadLabelIds(ACC, id)).toEqual(["SENT"]);

      const copies = await account.locate(subject);
      expect(copies.map((c) => [c.folder, c.message.is_read])).toEqual([["Sent", true]]);
    });

    it("leaves one row for a sent message once a sync brought the server's copy", async () => {
      const phases: string[] = [];
      expect(await provider().initialSync(365, (phase) => phases.push(phase))).toEqual({ messages: [] });
      expect(phases.at(-1)).toBe("done");

      const subject = uniqueSubject("synced");
      const { id } = await provider().sendMessage(compose(subject));
      const { messages } = await provider().deltaSync("");
      const rows = await stored(`SELECT id FROM messages WHERE subject = '${subject}'`);
      const seen = { stored: messages.map((m) => m.id), rows: rows.map((r) => r.id) };
      expect(seen.stored.length, JSON.stringify(seen)).toBeGreaterThan(0);
      expect(seen.rows, JSON.stringify(seen)).toEqual([expect.stringMatching(/^imap-acc-Sent-\d+$/)]);
      expect(messages.map((m) => m.id)).toContain(rows[0]!.id);
      expect(rows[0]!.id).not.toBe(id);
    });

    it.each([
      ["without SENT", ["INBOX"], ["INBOX", "SENT"]],
      ["with SENT already", ["INBOX", "SENT"], ["INBOX", "SENT"]],
    ])("adds the copy to a given thread %s", async (_label, labels, expected) => {
      await batchExecute([
        {
          sql: "INSERT INTO threads (id, account_id, subject, snippet, last_message_at, message_count) VALUES ('t1', $1, 'Före', 'kvar', 5, 1)",
          params: [ACC],
        },
        ...labels.map((l) => ({ sql: "INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES ($1, 't1', $2)", params: [ACC, l] })),
      ]);
      const { id } = await provider().sendMessage(compose(uniqueSubject("reply")), "t1");
      expect((await getThreadLabelIds(ACC, "t1")).sort()).toEqual(expected);
      expect(await stored("SELECT id, thread_id FROM messages")).toEqual([{ id, thread_id: "t1" }]);
      expect(await stored("SELECT subject, snippet, message_count FROM threads")).toEqual([{ subject: "Före", snippet: "kvar", message_count: 1 }]);
    });

    it("fails with the SMTP answer and stores nothing when SMTP does not take the message", async () => {
      // The host itself reports every refusal as an error; only a fake can answer success false.
      const real = account.peer().bridge;
      const refusing: DarivBridge = {
        invoke: (name, args) =>
          name === "smtp_send_email" ? Promise.resolve({ success: false, message: "Mailbox full" }) : real.invoke(name, args),
        onEvent: (h) => real.onEvent(h),
      };
      setBridgeForTests(refusing);
      await expect(provider().sendMessage(compose(uniqueSubject("refused")))).rejects.toThrow("SMTP send failed: Mailbox full");
      setBridgeForTests(real);
      expect(await stored("SELECT id FROM messages")).toEqual([]);
    });

    it("succeeds and keeps the local copy when the Sent folder cannot take the copy", async () => {
      const errors: string[] = [];
      vi.spyOn(console, "error").mockImplementation((...a: unknown[]) => void errors.push(String(a[0])));
      await storeLabelRows([["SENT", "Gone Sent", "\\Sent"]]);
      const subject = uniqueSubject("no-sent");
      const { id } = await provider().sendMessage(compose(subject));
      expect(await stored("SELECT id FROM messages")).toEqual([{ id }]);
      expect(errors).toEqual(["[IMAP] Failed to copy sent message to Sent folder on server:"]);
      expect(await account.locate(subject)).toEqual([]);
    });
  });

  describe("drafts", () => {
    afterEach(() => vi.restoreAllMocks());

    it("keeps one copy of a draft in Drafts however often it is updated", async () => {
      const subject = uniqueSubject("draft");
      const draft = (body: string) =>
        buildRawEmail({ from: "dariv@example.test", to: ["bo@example.se"], subject, htmlBody: `<p>${body}</p>` });
      let { draftId } = await provider().createDraft(draft("ett"));
      expect(draftId).toMatch(new RegExp(`^imap-${ACC}-Drafts-\\d+$`));
      for (const body of ["två", "tre", "fyra"]) ({ draftId } = await provider().updateDraft(draftId, draft(body)));
      const copies = await account.locate(subject);
      expect(copies.map((c) => [c.folder, c.message.is_draft, c.message.body_text?.trim()])).toEqual([["Drafts", true, "fyra"]]);
      expect(draftId).toBe(`imap-${ACC}-Drafts-${copies[0]!.uid}`);

      await provider().deleteDraft(draftId);
      expect(await account.locate(subject)).toEqual([]);
    });

    it("warns for a generated draft id and sends nothing", async () => {
      const from = account.peer().bridge.calls.length;
      await provider().deleteDraft("imap-draft-1700000000000-abc");
      expect(account.commandsSince(from)).toEqual([]);
      expect(console_.lines).toContain(
        "[IMAP] Draft imap-draft-1700000000000-abc has a generated ID and cannot be deleted from server. It will be cleaned up on next sync.",
      );
    });
  });

  it.each<[string, string, (message: string) => void]>([
    ["working settings", "", (m) => expect(m).toMatch(/^Connected: Connected successfully\. Found \d+ folder\(s\)\.$/)],
    ["a wrong IMAP password", "UPDATE accounts SET imap_password = 'wrong'", (m) => expect(m).toMatch(/^IMAP connection failed: .+/)],
    ["no SMTP host", "UPDATE accounts SET smtp_host = NULL", (m) => expect(m).toBe(`IMAP OK, but SMTP failed: Account ${ACC} has no SMTP host configured`)],
    ["a wrong SMTP password", "UPDATE accounts SET smtp_password = 'wrong'", (m) => expect(m).toMatch(/^IMAP OK, but SMTP failed: .+/)],
  ])("tests the connection with %s", async (label, change, check) => {
    if (change) await batchExecute([{ sql: change, params: [] }]);
    const result = await provider().testConnection();
    expect(result.success).toBe(label === "working settings");
    check(result.message);
  });
});
