// @vitest-environment jsdom
/**
 * The earlier composer's send path end to end: `dariv-hostd` as the host, the account's IMAP
 * provider against Dovecot (where a refused message's draft goes) and the SMTP peer, whose received
 * bytes are read back with an independent MIME parser.
 */
import type { Editor } from "@tiptap/core";
import { act, fireEvent, render } from "@testing-library/react";
import { createElement } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { DbMessage } from "../../core/data/messages";
import { getDefaultSignature, insertSignature } from "../../core/data/signatures";
import { setScheduledEmailStoreForTests } from "../../core/data/scheduledEmails";
import { batchExecute } from "../../core/db/batchExecute";
import { getDb } from "../../core/db/database";
import { setQueueEnvironmentForTests } from "../../core/queue/environment";
import { setSetting } from "../../core/settings/settings";
import { toastHub } from "../../core/toastHub";
import { clearAllProviders } from "../../services/emailProviders";
import { useAccountStore } from "../../stores/accountStore";
import { upsertFolderLabels } from "../../sync/imap/folderLabels";
import { fetchImapMessages, fetchNewImapUids, listImapFolders } from "../../sync/imap/imapCommands";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { imapConfigOf, imapPeersUnavailable, sendingAccountStatement, startDovecotPeer, type DovecotPeer } from "../../testing/dovecotPeer";
import { useRangeBoxes } from "../../testing/editorLayout";
import { captureConsole } from "../../testing/harness";
import { readSentMessage, type SentMessage } from "../../testing/sentMessage";
import { startSmtpPeer, type SmtpPeer, type SmtpReceived } from "../../testing/smtpPeer";
import { buildForwardHtml, buildReplyQuoteHtml, composerOptionsFor, type SourceMessage } from "./composerMessage";
import { scheduleComposed, sendWithUndo, type ComposedMessage } from "./composerSend";
import { InlineReply } from "./InlineReply";
import { undoPendingSend, usePendingSends } from "./pendingSends";

vi.mock("../../sync/syncManager", () => ({ triggerSync: vi.fn(() => Promise.resolve()) }));
vi.setConfig({ testTimeout: 180_000, hookTimeout: 120_000 });

const unavailable = imapPeersUnavailable();
const ACC = "acc";
const ME = "dariv@example.test";
const SMTP_PASSWORD = "smtp-secret";

const SOURCE: SourceMessage = {
  id: "local-1",
  thread_id: "t1",
  from_name: "Ann Ek",
  from_address: "ann@example.se",
  reply_to: null,
  to_addresses: `${ME}, bo@example.se`,
  cc_addresses: null,
  subject: "Avtal",
  body_html: "<p>Se bilagan.</p>",
  body_text: null,
  date: Date.UTC(2025, 11, 1, 10),
};

const parsed = (got: SmtpReceived): SentMessage => readSentMessage(Buffer.from(got.data, "base64"));
const header = (m: SentMessage, name: string) => m.headers[name.toLowerCase()]?.join("\n");

function composed(over: Partial<ComposedMessage> = {}): ComposedMessage {
  return {
    accountId: ACC,
    from: ME,
    to: ["Ann Ek <ann@example.se>"],
    cc: [],
    bcc: [],
    subject: "Hej",
    htmlBody: "<p>Hej Ann</p>",
    threadId: null,
    inReplyToMessageId: null,
    attachments: [],
    draftId: null,
    ...over,
  };
}

/** Sends behind the undo delay and waits until the toast row is gone again. */
async function sendAndSettle(message: ComposedMessage): Promise<void> {
  await sendWithUndo(message, () => undefined);
  await vi.waitFor(() => expect(usePendingSends.getState().sends).toEqual([]), { timeout: 60_000, interval: 50 });
}

captureConsole();

describe.skipIf(!!unavailable)("the composer's send through dariv-hostd to the test servers", () => {
  let dovecot: DovecotPeer | undefined;
  let smtp: SmtpPeer | undefined;

  beforeAll(async () => {
    dovecot = await startDovecotPeer(["--messages", "0"]);
    smtp = await startSmtpPeer({ login: { user: dovecot.user, pass: SMTP_PASSWORD } });
  });
  afterAll(async () => {
    await Promise.all([dovecot?.stop(), smtp?.stop()]);
  });

  useDbPeer(unavailable ? null : migratedHostd);

  beforeEach(async () => {
    setQueueEnvironmentForTests({ isOnline: () => true });
    clearAllProviders();
    toastHub.clear();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    const d = dovecot!;
    await batchExecute([
      sendingAccountStatement(ACC, ME, d, smtp!.port, SMTP_PASSWORD),
      { sql: "INSERT INTO threads (id, account_id, subject, last_message_at) VALUES ('t1', $1, 'Avtal', 0)", params: [ACC] },
      {
        sql: `INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, subject, date, body_html, message_id_header, references_header)
              VALUES ('local-1', $1, 't1', 'ann@example.se', 'Ann Ek', $2, 'Avtal', $3, '<p>Se bilagan.</p>', '<orig@example.se>', '<r0@example.se>')`,
        params: [ACC, SOURCE.to_addresses, SOURCE.date],
      },
    ]);
    await upsertFolderLabels(ACC, await listImapFolders(imapConfigOf(d)));
    useAccountStore.setState({ accounts: [{ id: ACC, email: ME, displayName: "Dariv Test", avatarUrl: null, isActive: true, provider: "imap" }], activeAccountId: ACC });
    await setSetting("undo_send_delay_seconds", "0");
  });
  useRangeBoxes();
  afterEach(() => {
    setQueueEnvironmentForTests(null);
    setScheduledEmailStoreForTests(null);
    vi.restoreAllMocks();
  });

  it.each([
    ["a new message", composed(), undefined],
    [
      "a reply",
      (() => {
        const o = composerOptionsFor("reply", SOURCE, [ME]);
        return composed({ to: o.to!, subject: o.subject!, htmlBody: `<p>Tack</p>${buildReplyQuoteHtml(SOURCE)}`, threadId: "t1", inReplyToMessageId: "local-1" });
      })(),
      "<orig@example.se>",
    ],
    [
      "a forward",
      composed({ to: ["dan@example.se"], subject: "Fwd: Avtal", htmlBody: `<p>Se nedan</p>${buildForwardHtml(SOURCE)}`, threadId: "t1", inReplyToMessageId: "local-1" }),
      "<orig@example.se>",
    ],
  ])("%s arrives with its threading headers", async (_, message, inReplyTo) => {
    await sendAndSettle(message);
    const got = await smtp!.next();
    expect(got.rcpt).toEqual(message.to.map((t) => t.replace(/.*<|>.*/g, "")));
    const m = parsed(got);
    expect(header(m, "Subject")).toBe(message.subject);
    expect(header(m, "In-Reply-To")).toBe(inReplyTo);
    if (inReplyTo) expect(header(m, "References")).toBe("<r0@example.se> <orig@example.se>");
    expect(m.html!.trimEnd()).toBe(message.htmlBody);
    // Each recipient is remembered as a contact.
    const contacts = await (await getDb()).select<{ email: string }>("SELECT email FROM contacts ORDER BY email");
    expect(contacts.map((c) => c.email)).toEqual(expect.arrayContaining(message.to.map((t) => t.replace(/.*<|>.*/g, ""))));
  });

  it("a send refused for good keeps the message as a draft and tells the user", async () => {
    await batchExecute([{ sql: "UPDATE accounts SET smtp_password = 'wrong' WHERE id = $1", params: [ACC] }]);
    clearAllProviders();
    const before = smtp!.received.length;
    await sendAndSettle(composed({ subject: "Refused" }));
    expect(smtp!.received.length).toBe(before);
    expect(toastHub.snapshot().map((t) => ({ kind: t.kind, title: t.title }))).toEqual([{ kind: "error", title: "Message not sent" }]);
    // The draft went to the server's Drafts folder.
    const config = imapConfigOf(dovecot!);
    const drafts = (await listImapFolders(config)).find((f) => /drafts/i.test(f.path));
    const uids = await fetchNewImapUids(config, drafts!.path, 0);
    const subjects = (await fetchImapMessages(config, drafts!.path, uids)).messages.map((m) => m.subject);
    expect(subjects).toContain("Refused");
  });

  it("inline replies: the default signature goes along even with auto-insert off, and two sends keep their own Undo", async () => {
    await insertSignature({ accountId: ACC, name: "Sig", bodyHtml: "<p>-- Dariv</p>", isDefault: true, autoInsert: "off" });
    await setSetting("undo_send_delay_seconds", "2");
    const rows = await (await getDb()).select<DbMessage>("SELECT * FROM messages WHERE id = 'local-1'");
    const view = render(createElement(InlineReply, { thread: { id: "t1" }, messages: rows, accountId: ACC }));
    const typeAndSend = async (text: string) => {
      fireEvent.click(view.getByRole("button", { name: "Reply" }));
      const editor = await vi.waitFor(() => {
        const el = document.querySelector(".kc-inline-editor .tiptap") as (HTMLElement & { editor: Editor }) | null;
        if (!el) throw new Error("no editor yet");
        return el.editor;
      });
      act(() => {
        editor.chain().focus().insertContent(text).run();
      });
      fireEvent.click(view.getAllByRole("button", { name: "Reply" }).at(-1)!);
      await vi.waitFor(() => expect(usePendingSends.getState().sends.length).toBeGreaterThan(0));
    };
    await vi.waitFor(async () => expect((await getDefaultSignature(ACC))?.body_html).toBe("<p>-- Dariv</p>"));
    await typeAndSend("First answer");
    await vi.waitFor(() => expect(usePendingSends.getState().sends.length).toBe(1));
    await typeAndSend("Second answer");
    await vi.waitFor(() => expect(usePendingSends.getState().sends.length).toBe(2));
    const [first, second] = usePendingSends.getState().sends;
    // Undo on the second leaves the first on its way.
    act(() => {
      expect(undoPendingSend(second!.id)).toBe(true);
    });
    expect(usePendingSends.getState().sends.map((s) => s.id)).toEqual([first!.id]);
    await vi.waitFor(() => expect(usePendingSends.getState().sends).toEqual([]), { timeout: 60_000, interval: 50 });
    const got = parsed(await smtp!.next());
    expect(header(got, "Subject")).toBe("Re: Avtal");
    expect(header(got, "In-Reply-To")).toBe("<orig@example.se>");
    expect(got.html).toContain("First answer");
    expect(got.html).toContain('<div style="margin-top:16px;border-top:1px solid #e5e5e5;padding-top:12px"><p>-- Dariv</p></div>');
    // Undo gave the second text back to the inline editor; nothing else left.
    expect(document.querySelector(".kc-inline-editor .tiptap")?.textContent).toBe("Second answer");
    expect(smtp!.received.filter((r) => parsed(r).html?.includes("Second answer"))).toEqual([]);
    view.unmount();
  });

  it("a scheduled message is written with its row fields", async () => {
    const rows: unknown[] = [];
    setScheduledEmailStoreForTests({
      scheduleEmail: async (row) => {
        rows.push(row);
        return "s1";
      },
      recordRemoteScheduledEmail: () => Promise.reject(new Error("unused")),
    });
    await scheduleComposed(
      composed({
        to: ["a@example.se", "b@example.se"],
        cc: ["c@example.se"],
        threadId: "t1",
        inReplyToMessageId: "local-1",
        attachments: [{ filename: "a.txt", mimeType: "text/plain", content: "aGVq" }],
      }),
      1_800_000_000,
    );
    expect(rows).toEqual([
      {
        accountId: ACC,
        toAddresses: "a@example.se, b@example.se",
        ccAddresses: "c@example.se",
        bccAddresses: null,
        subject: "Hej",
        bodyHtml: "<p>Hej Ann</p>",
        replyToMessageId: "local-1",
        threadId: "t1",
        scheduledAt: 1_800_000_000,
        signatureId: null,
        attachmentPaths: JSON.stringify([{ filename: "a.txt", mimeType: "text/plain", content: "aGVq" }]),
      },
    ]);
  });
});
