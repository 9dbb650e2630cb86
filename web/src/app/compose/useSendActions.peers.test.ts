// @vitest-environment node
/**
 * The send hook end to end: `dariv-hostd` as the window's host, the account's own IMAP provider
 * against the Dovecot peer (where a forward's attachments come from) and the SMTP peer, whose
 * received bytes are read back with an independent MIME parser.
 */
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { batchExecute } from "../../core/db/batchExecute";
import { getDb } from "../../core/db/database";
import { scheduledEmailClock } from "../../core/data/scheduledEmails";
import { setQueueEnvironmentForTests } from "../../core/queue/environment";
import { toastHub } from "../../core/toastHub";
import { clearAllProviders, getEmailProvider } from "../../services/emailProviders";
import { runScheduledSend } from "../../services/jobs/scheduledSend";
import type { AccountSummary } from "../../stores/accountStore";
import { upsertFolderLabels } from "../../sync/imap/folderLabels";
import { listImapFolders } from "../../sync/imap/imapCommands";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { imapConfigOf, imapPeersUnavailable, sendingAccountStatement, startDovecotPeer, type DovecotPeer } from "../../testing/dovecotPeer";
import { captureConsole } from "../../testing/harness";
import { noiseBytes } from "../../testing/noise";
import { startSmtpPeer, type SmtpPeer, type SmtpReceived } from "../../testing/smtpPeer";
import type { ThreadMessage } from "../reading/threadMessages";
import { buildReplyQuote, formatQuoteDate } from "./sending/sendHelpers";
import { readSentMessage, sha256Of, type SentMessage } from "../../testing/sentMessage";
import { createSendActions, type SendContext } from "./useSendActions";

vi.mock("../../sync/syncManager", () => ({ triggerSync: vi.fn(() => Promise.resolve()) }));
vi.setConfig({ testTimeout: 180_000, hookTimeout: 120_000 });

const unavailable = imapPeersUnavailable();
const ACC = "acc";
const ME = "dariv@example.test";
const SMTP_PASSWORD = "smtp-secret";
const ACCOUNTS: AccountSummary[] = [{ id: ACC, email: ME, displayName: "Dariv Test", avatarUrl: null, isActive: true, provider: "imap" }];

const PDF = Buffer.from(noiseBytes(300_000, 7));
const PNG = Buffer.from(noiseBytes(40_000, 11));

const ORIGINAL = [
  "From: Ann Ek <ann@example.se>",
  `To: Dariv Test <${ME}>, Bo Ek <bo@example.se>`,
  "Cc: Cy <cy@example.se>",
  "Subject: Avtal",
  "Message-ID: <orig@example.se>",
  "References: <r0@example.se>",
  "Date: Mon, 1 Dec 2025 10:00:00 +0000",
  "MIME-Version: 1.0",
  'Content-Type: multipart/mixed; boundary="mix"',
  "",
  "--mix",
  "Content-Type: text/plain; charset=utf-8",
  "",
  "Se bilagorna.",
  ...[
    ["avtal.pdf", "application/pdf", PDF],
    ["karta.png", "image/png", PNG],
  ].flatMap(([name, type, bytes]) => [
    "--mix",
    `Content-Type: ${type as string}; name="${name as string}"`,
    "Content-Transfer-Encoding: base64",
    `Content-Disposition: attachment; filename="${name as string}"`,
    "",
    (bytes as Buffer).toString("base64").replace(/.{76}/g, "$&\r\n"),
  ]),
  "--mix--",
  "",
].join("\r\n");

const ORIGINAL_ID = `imap-${ACC}-Avtal-1`;
const person = (name: string, email: string) => ({ name, email, isHuman: true, avatarSeed: email });

/** The original as the reading pane loads it. */
const original: ThreadMessage = {
  id: ORIGINAL_ID,
  threadId: "t1",
  messageIdHeader: "<orig@example.se>",
  inReplyTo: null,
  references: ["<r0@example.se>"],
  from: person("Ann Ek", "ann@example.se"),
  to: [person("Dariv Test", ME), person("Bo Ek", "bo@example.se")],
  cc: [person("Cy", "cy@example.se")],
  subject: "Avtal",
  preview: "Se bilagorna.",
  bodyHtml: "<p>Se bilagorna.</p>",
  date: Date.UTC(2025, 11, 1, 10, 0),
  attachments: [],
  authRaw: null,
};

const context = (): SendContext => ({ accountId: ACC, thread: { id: "t1", subjectNormalized: "Avtal" }, messages: [original], accounts: ACCOUNTS });

const toasts = () => toastHub.snapshot().map((t) => ({ kind: t.kind, title: t.title, body: t.body }));
const parsed = (got: SmtpReceived): SentMessage => readSentMessage(Buffer.from(got.data, "base64"));
const header = (m: SentMessage, name: string) => m.headers[name.toLowerCase()]?.join("\n");
const QUOTE_START = '<blockquote style="margin:0 0 0 0.8ex;border-left:2px solid #ccc;padding-left:1ex;color:#555;"><p>Se bilagorna.</p></blockquote>';

captureConsole();

describe.skipIf(!!unavailable)("sending through dariv-hostd to the test servers", () => {
  let dovecot: DovecotPeer | undefined;
  let smtp: SmtpPeer | undefined;
  let online = true;

  beforeAll(async () => {
    dovecot = await startDovecotPeer(["--messages", "0"], { folders: [{ name: "Avtal", messages: [{ text: ORIGINAL }] }] });
    smtp = await startSmtpPeer({ login: { user: dovecot.user, pass: SMTP_PASSWORD } });
  });
  afterAll(async () => {
    await Promise.all([dovecot?.stop(), smtp?.stop()]);
  });

  useDbPeer(unavailable ? null : migratedHostd);

  beforeEach(async () => {
    online = true;
    setQueueEnvironmentForTests({ isOnline: () => online });
    clearAllProviders();
    toastHub.clear();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    const d = dovecot!;
    await batchExecute([
      sendingAccountStatement(ACC, ME, d, smtp!.port, SMTP_PASSWORD),
    ]);
    await upsertFolderLabels(ACC, await listImapFolders(imapConfigOf(d)));
  });
  afterEach(() => {
    setQueueEnvironmentForTests(null);
    vi.restoreAllMocks();
  });

  it("a quick reply reaches the server with its threading headers and the quoted original", async () => {
    expect(await createSendActions(context()).sendReply("Tack, <b>läst</b>.")).toEqual({ ok: true });
    const got = await smtp!.next();
    expect(got.rcpt).toEqual(["ann@example.se"]);
    const m = parsed(got);
    expect(header(m, "From")).toBe(`Dariv Test <${ME}>`);
    expect(header(m, "To")).toBe("Ann Ek <ann@example.se>");
    expect(m.headers.cc).toBeUndefined();
    expect(header(m, "Subject")).toBe("Re: Avtal");
    expect(header(m, "In-Reply-To")).toBe("<orig@example.se>");
    expect(header(m, "References")).toBe("<r0@example.se> <orig@example.se>");
    expect(m.html!.trimEnd()).toBe(
      "Tack, <b>läst</b>." +
        buildReplyQuote({ fromName: "Ann Ek", fromEmail: "ann@example.se", dateLabel: formatQuoteDate(original.date), bodyHtml: original.bodyHtml }),
    );
    expect(toasts()).toEqual([{ kind: "success", title: "Svar skickat", body: "Till Ann Ek <ann@example.se>" }]);
  });

  it("a reply-all from the window goes to every recipient, with Bcc only in the envelope", async () => {
    const outcome = await createSendActions(context()).sendStaged({
      mode: "replyAll",
      to: ["Ann Ek <ann@example.se>"],
      cc: ["Bo Ek <bo@example.se>", " ", "Cy <cy@example.se>"],
      bcc: ["dold@example.se"],
      subject: "Re: Avtal",
      htmlBody: `<p>Till alla</p>${buildReplyQuote({ fromName: "Ann Ek", fromEmail: "ann@example.se", dateLabel: "1 december 2025", bodyHtml: original.bodyHtml })}`,
      inReplyTo: "<orig@example.se>",
      references: "<r0@example.se> <orig@example.se>",
      threadId: "t1",
    });
    expect(outcome).toEqual({ ok: true });
    const got = await smtp!.next();
    expect(got.rcpt).toEqual(["ann@example.se", "bo@example.se", "cy@example.se", "dold@example.se"]);
    const m = parsed(got);
    expect(header(m, "To")).toBe("Ann Ek <ann@example.se>");
    expect(header(m, "Cc")).toBe("Bo Ek <bo@example.se>, Cy <cy@example.se>");
    expect(m.headers.bcc).toBeUndefined();
    expect(header(m, "In-Reply-To")).toBe("<orig@example.se>");
    expect(header(m, "References")).toBe("<r0@example.se> <orig@example.se>");
    expect(m.html).toContain(`<p>Till alla</p><br><br><div>Den 1 december 2025 skrev Ann Ek &lt;ann@example.se&gt;:</div>${QUOTE_START}`);
    expect(toasts()).toEqual([
      { kind: "success", title: "Svar till alla skickat", body: "Till Ann Ek <ann@example.se> · kopia Bo Ek <bo@example.se>, Cy <cy@example.se>" },
    ]);
  });

  it("a forward carries the original's attachments byte for byte and counts the one it could not fetch", async () => {
    const listed = (await (await getEmailProvider(ACC)).fetchMessage(ORIGINAL_ID)).attachments;
    expect(listed.map((a) => a.filename)).toEqual(["avtal.pdf", "karta.png"]);
    const [pdf, png] = listed.map((a) => ({ providerAttachmentId: a.gmailAttachmentId, filename: a.filename, mimeType: a.mimeType }));
    const outcome = await createSendActions(context()).sendStaged({
      mode: "forward",
      to: ["Dan <dan@example.se>"],
      subject: "Fwd: Avtal",
      htmlBody: '<p>Se nedan</p><img src="cid:karta@example.se">',
      inReplyTo: "",
      references: "",
      threadId: "t1",
      sourceMessageId: ORIGINAL_ID,
      forwardAttachments: [pdf!, png!, { providerAttachmentId: null, filename: "saknas.txt", mimeType: "text/plain" }],
      // Inline images go along quietly: one that cannot be fetched, or has no content id, is left out uncounted.
      forwardInlineAttachments: [
        { ...png!, contentId: "karta@example.se" },
        { providerAttachmentId: "9.9", filename: "borta.png", mimeType: "image/png", contentId: "borta@example.se" },
        { ...pdf!, contentId: null },
      ],
    });
    expect(outcome).toEqual({ ok: true });
    const m = parsed(await smtp!.next());
    expect(header(m, "Subject")).toBe("Fwd: Avtal");
    expect(header(m, "To")).toBe("Dan <dan@example.se>");
    expect(m.attachments.map((a) => [a.filename, a.contentType, a.inline, a.contentId, a.sha256])).toEqual([
      ["karta.png", "image/png", true, "karta@example.se", sha256Of(PNG)],
      ["avtal.pdf", "application/pdf", false, null, sha256Of(PDF)],
      ["karta.png", "image/png", false, null, sha256Of(PNG)],
    ]);
    expect(m.html).toContain('<img src="cid:karta@example.se">');
    expect(toasts()).toEqual([{ kind: "success", title: "Vidarebefordrat", body: "Till Dan <dan@example.se> · 1 bilaga kunde inte hämtas" }]);
  });

  it("a new message with a 20 MB attachment arrives whole", async () => {
    const big = Buffer.from(noiseBytes(20 * 1024 * 1024, 23));
    const outcome = await createSendActions(context()).sendNew({
      to: `"Ek, Bo" <bo@example.se>; cy@example.se`,
      cc: "ann@example.se",
      bcc: "dold@example.se",
      subject: "Stor fil",
      body: "Här är filen.\nMvh",
      attachments: [{ filename: "data.bin", mimeType: "application/octet-stream", content: big.toString("base64") }],
    });
    expect(outcome).toEqual({ ok: true });
    const got = await smtp!.next();
    expect(got.rcpt).toEqual(["bo@example.se", "cy@example.se", "ann@example.se", "dold@example.se"]);
    const m = parsed(got);
    expect(header(m, "To")).toBe(`"Ek, Bo" <bo@example.se>, cy@example.se`);
    expect(header(m, "Cc")).toBe("ann@example.se");
    expect(m.headers.bcc).toBeUndefined();
    expect(m.headers["in-reply-to"]).toBeUndefined();
    expect(m.html!.trimEnd()).toBe("<div>Här är filen.<br/>Mvh</div>");
    expect(m.attachments).toEqual([
      { filename: "data.bin", contentType: "application/octet-stream", inline: false, contentId: null, size: big.length, sha256: sha256Of(big) },
    ]);
    expect(toasts()).toEqual([{ kind: "success", title: "Mail skickat", body: `Till "Ek, Bo" <bo@example.se>, cy@example.se` }]);
    // The file's own limit: the database peer's set-up lowers the default to a minute, which a 20 MB
    // message through the sanitised host can pass on a machine busy with other test files.
  }, 180_000);

  it("a message scheduled with two files leaves at its time through the send job, with both", async () => {
    const files = [
      { filename: "avtal.pdf", mimeType: "application/pdf", content: PDF.toString("base64") },
      { filename: "karta.png", mimeType: "image/png", content: PNG.toString("base64") },
    ];
    const at = Date.now() + 3_600_000;
    const before = smtp!.received.length;
    const outcome = await createSendActions(context()).sendNew({ to: "bo@example.se, cy@example.se", subject: "Senare", body: "Två filer.", attachments: files, scheduleAt: at });
    expect(outcome).toEqual({ ok: true });
    await runScheduledSend();
    expect(smtp!.received.length).toBe(before);
    scheduledEmailClock.replace({ now: () => at + 1000 });
    try {
      await runScheduledSend();
    } finally {
      scheduledEmailClock.replace(null);
    }
    const got = await smtp!.next();
    expect(got.rcpt).toEqual(["bo@example.se", "cy@example.se"]);
    const m = parsed(got);
    expect(header(m, "Subject")).toBe("Senare");
    expect(m.attachments.map((a) => [a.filename, a.size, a.sha256])).toEqual([
      ["avtal.pdf", PDF.length, sha256Of(PDF)],
      ["karta.png", PNG.length, sha256Of(PNG)],
    ]);
    const [row] = await (await getDb()).select<{ status: string }>("SELECT status FROM scheduled_emails", []);
    expect(row!.status).toBe("sent");
  });

  it("offline, a reply waits in the queue and says so", async () => {
    online = false;
    const before = smtp!.received.length;
    expect(await createSendActions(context()).sendReply("Senare")).toEqual({ ok: true });
    expect(toasts()).toEqual([{ kind: "info", title: "Svar köat (offline)", body: "Skickas automatiskt när du är online igen." }]);
    expect(smtp!.received.length).toBe(before);
  });

  it.each([
    [
      "a staged reply without recipients is refused aloud",
      () =>
        createSendActions(context()).sendStaged({
          mode: "reply", to: ["  "], cc: ["bo@example.se"], subject: "Re: Avtal", htmlBody: "<p>x</p>",
          inReplyTo: "<orig@example.se>", references: "<orig@example.se>", threadId: "t1",
        }),
      [{ kind: "error", title: "Skickade INTE", body: "Inga mottagare i meddelandet — kontrollera Till-fältet." }],
    ],
    [
      "a new message to separators only is dropped without a word",
      () => createSendActions(context()).sendNew({ to: " ;, ", cc: "bo@example.se", subject: "x", body: "x", attachments: [] }),
      [],
    ],
  ])("%s and nothing reaches the server", async (_case, send, expectedToasts) => {
    const before = smtp!.received.length;
    expect(await send()).toEqual({ ok: false });
    expect(toasts()).toEqual(expectedToasts);
    // A message sent by mistake would have arrived by the time a real one does.
    await createSendActions(context()).sendNew({ to: "probe@example.se", subject: "probe", body: "p", attachments: [] });
    expect(header(parsed(await smtp!.next()), "Subject")).toBe("probe");
    expect(smtp!.received.length).toBe(before + 1);
  });
});
