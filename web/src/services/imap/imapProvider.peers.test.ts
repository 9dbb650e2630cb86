/**
 * The IMAP provider through `dariv-hostd` against the Dovecot peer and the SMTP peer: flags,
 * fetches, folders, sending, drafts and the connection test, every action checked by where the
 * messages are on the server afterwards, not by the commands alone. (Moves are in
 * imapProviderMoves.peers.test.ts.)
 */
import { afterEach, describe, expect, it, vi } from "vitest";
import { batchExecute } from "../../core/db/batchExecute";
import { getDb } from "../../core/db/database";
import { getThreadLabelIds } from "../../core/data/threads";
import { buildRawEmail } from "../../core/mime/buildRawEmail";
import { setBridgeForTests, type DarivBridge } from "../../host";
import { appendImapMessage, createImapFolder, fetchImapFlags, listImapFolders } from "../../sync/imap/imapCommands";
import { captureConsole } from "../../testing/harness";
import { DELETE_FOLDER_REFUSAL, ImapProvider, RENAME_FOLDER_REFUSAL } from "./imapProvider";
import { ACC, storeLabelRows, unavailable, uniqueSubject, useAccount, useProviderSmtp, type Action } from "./__fixtures__/providerAccount";

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

const console_ = captureConsole();
const smtp = useProviderSmtp();

describe.skipIf(unavailable)("the other operations", () => {
  const account = useAccount([], smtp);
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
      const before = smtp().received.length;
      const { id } = await provider().sendMessage(compose(subject));
      expect(id).toMatch(/^imap-sent-\d+-[0-9a-z]+$/);

      const got = smtp().received[before]!;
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
