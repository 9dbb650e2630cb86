// @vitest-environment node
/**
 * The send hook on a real database file: offline, every message it builds waits in the offline
 * queue, so the raw message it handed on is read back from there with an independent MIME parser.
 * Scheduling goes to a recording Graph client and to a store writing real `scheduled_emails` rows.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { providerRejectingAll, queueRows } from "../../testing/actionTestKit";
import { batchExecute } from "../../core/db/batchExecute";
import { getDb } from "../../core/db/database";
import { setScheduledEmailStoreForTests, type NewScheduledEmail, type ScheduledEmailStore } from "../../core/data/scheduledEmails";
import { debugLog } from "../../core/debugLog";
import { setQueueEnvironmentForTests } from "../../core/queue/environment";
import { toastHub } from "../../core/toastHub";
import { clearEmailProvidersForTests, setEmailProviderForTests } from "../../services/emailProviders";
import { GraphClient, setGraphClientForTests, type GraphDeferredMessage, type GraphFileAttachment } from "../../services/graph/graphClient";
import type { AccountSummary } from "../../stores/accountStore";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import type { ThreadMessage } from "../reading/threadMessages";
import { readRawEmail, sha256Of, type SentMessage } from "../../testing/sentMessage";
import { createSendActions, type SendContext } from "./useSendActions";

vi.mock("../../sync/syncManager", () => ({ triggerSync: vi.fn(() => Promise.resolve()) }));

const IMAP = "acc-imap";
const M365 = "acc-m365";
const ME = "me@dariv.test";
const ME_365 = "me@dariv365.test";
const ACCOUNTS: AccountSummary[] = [
  { id: IMAP, email: ME, displayName: "Me Test", avatarUrl: null, isActive: true, provider: "imap" },
  { id: M365, email: ME_365, displayName: "Me Test", avatarUrl: null, isActive: false, provider: "office365_api" },
];

const person = (name: string, email: string) => ({ name, email, isHuman: true, avatarSeed: email });

function message(overrides: Partial<ThreadMessage>): ThreadMessage {
  return {
    id: "m1",
    threadId: "t1",
    messageIdHeader: "<m1@x.se>",
    inReplyTo: null,
    references: [],
    from: person("Ann Ek", "ann@x.se"),
    to: [person("Me Test", ME)],
    subject: "Plan",
    preview: "",
    bodyHtml: "<p>original</p>",
    date: Date.UTC(2026, 2, 4, 8, 5),
    attachments: [],
    authRaw: null,
    ...overrides,
  };
}

const context = (overrides: Partial<SendContext> = {}): SendContext => ({
  accountId: IMAP,
  thread: { id: "t1", subjectNormalized: "Plan" },
  messages: [message({})],
  accounts: ACCOUNTS,
  ...overrides,
});

const toasts = () => toastHub.snapshot().map((t) => ({ kind: t.kind, title: t.title, body: t.body, durationMs: t.durationMs }));

/** The messages waiting in the offline queue, oldest first, as a reader sees them. */
async function queued(): Promise<Array<SentMessage & { threadId?: string }>> {
  return (await queueRows()).map((row) => {
    const params = JSON.parse(row.params) as { rawBase64Url: string; threadId?: string };
    return { ...readRawEmail(params.rawBase64Url), threadId: params.threadId };
  });
}

const header = (m: SentMessage, name: string) => m.headers[name.toLowerCase()]?.join("\n");

captureConsole();
useSqliteHost({ migrated: true });

beforeEach(async () => {
  setQueueEnvironmentForTests({ isOnline: () => false });
  toastHub.clear();
  debugLog.clear();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  await batchExecute([
    {
      sql: `INSERT INTO accounts (id, email, display_name, provider) VALUES ($1, $2, 'Me Test', 'imap'), ($3, $4, 'Me Test', 'office365_api')`,
      params: [IMAP, ME, M365, ME_365],
    },
  ]);
});

afterEach(() => {
  setQueueEnvironmentForTests(null);
  setScheduledEmailStoreForTests(null);
  setGraphClientForTests(M365, null);
  clearEmailProvidersForTests();
  vi.restoreAllMocks();
});

describe("the raw message of a reply", () => {
  it.each([
    ["a subject without the prefix gets it", "Plan", "Re: Plan"],
    ["a subject that has it keeps it", "Re: Plan", "Re: Plan"],
  ])("%s", async (_case, subjectNormalized, expected) => {
    await createSendActions(context({ thread: { id: "t1", subjectNormalized } })).sendReply("ok");
    const [sent] = await queued();
    expect(header(sent!, "Subject")).toBe(expected);
  });

  it("answers a message without Message-ID by its local id, in both threading headers", async () => {
    const messages = [
      message({ id: "m1" }),
      message({ id: "local-77", messageIdHeader: null, references: ["<r1@x.se>", "", "<m1@x.se>"], from: person("", "bo@y.se") }),
    ];
    const outcome = await createSendActions(context({ messages })).sendReply("a < b\nrad två");
    expect(outcome).toEqual({ ok: true });
    const [sent] = await queued();
    expect(sent!.threadId).toBe("t1");
    expect(header(sent!, "In-Reply-To")).toBe("<local-77>");
    expect(header(sent!, "References")).toBe("<r1@x.se> <m1@x.se> <local-77>");
    expect(header(sent!, "To")).toBe("bo@y.se");
    expect(header(sent!, "From")).toBe(`Me Test <${ME}>`);
    expect(sent!.html).toMatch(/^<div>a &lt; b<br\/>rad två<\/div><br><br><div>Den 4 mars 2026 (kl\. )?\d\d:05 skrev bo@y.se:<\/div><blockquote style="[^"]+"><p>original<\/p><\/blockquote>\s*$/);
    expect(toasts()).toEqual([{ kind: "info", title: "Svar köat (offline)", body: "Skickas automatiskt när du är online igen.", durationMs: expect.any(Number) }]);
    expect(debugLog.snapshot().map((e) => e.label)).toEqual(["Reply dispatching", "Reply result"]);
  });

  it("takes Reply-To and keeps Cc for reply-all, with quoted names kept whole", async () => {
    const last = message({
      from: person("Ann Ek", "ann@x.se"),
      to: [person("Me Test", ME), person("Doe, John", "j@x.se")],
      cc: [person("Cy", "cy@x.se")],
      replyTo: [person("Lista", "lista@x.se")],
    });
    await createSendActions(context({ messages: [last] })).sendReply("<p>hej</p>", "replyAll");
    const [sent] = await queued();
    expect(header(sent!, "To")).toBe('Lista <lista@x.se>, "Doe, John" <j@x.se>');
    expect(header(sent!, "Cc")).toBe("Cy <cy@x.se>");
    expect(sent!.html!.startsWith("<p>hej</p><br><br><div>Den ")).toBe(true);
  });
});

describe("stops before anything is built", () => {
  it.each([
    ["without a thread", context({ thread: null })],
    ["without messages", context({ messages: [] })],
    ["without an account", context({ accountId: null })],
  ])("a reply %s says nothing was sent", async (_case, ctx) => {
    expect(await createSendActions(ctx).sendReply("hej")).toEqual({ ok: false });
    expect(toasts()).toEqual([
      {
        kind: "error",
        title: "Kunde inte skicka svar",
        body: "Trådkontext saknas — svaret avbröts för säkerhets skull. Ingen e-post skickades.",
        durationMs: 8000,
      },
    ]);
    expect(await queueRows()).toEqual([]);
  });

  it("a staged send without recipients says so and sends nothing", async () => {
    const outcome = await createSendActions(context()).sendStaged({
      mode: "reply", to: [" ", ""], subject: "Re: Plan", htmlBody: "<p>x</p>", inReplyTo: "<m1@x.se>", references: "<m1@x.se>", threadId: "t1",
    });
    expect(outcome).toEqual({ ok: false });
    expect(toasts()).toEqual([
      { kind: "error", title: "Skickade INTE", body: "Inga mottagare i meddelandet — kontrollera Till-fältet.", durationMs: expect.any(Number) },
    ]);
    expect(debugLog.snapshot()).toMatchObject([{ kind: "error", label: "sendStaged aborted: no recipients", data: { mode: "reply", threadId: "t1" } }]);
    expect(await queueRows()).toEqual([]);
  });

  it.each([" ; , ;", ""])("a new message to %j sends nothing and says nothing", async (to) => {
    expect(await createSendActions(context()).sendNew({ to, subject: "Hej", body: "x", attachments: [] })).toEqual({ ok: false });
    expect(toasts()).toEqual([]);
    expect(await queueRows()).toEqual([]);
  });

  it("an account missing from the list only logs", async () => {
    const actions = createSendActions(context({ accounts: [] }));
    await actions.sendReply("x");
    await actions.sendNew({ to: "a@x.se", subject: "", body: "x", attachments: [] });
    expect(toasts()).toEqual([]);
    expect(await queueRows()).toEqual([]);
  });
});

describe("a new message", () => {
  it("splits typed recipients with quoted names whole, keeps Bcc for the sender's own copy and names a missing subject", async () => {
    await createSendActions(context()).sendNew({
      to: `a@x.se; "Doe, John" <j@x.se>,`, cc: "c@x.se;", bcc: "hidden@x.se", subject: "", body: "hej", attachments: [],
    });
    const [sent] = await queued();
    expect(header(sent!, "To")).toBe('a@x.se, "Doe, John" <j@x.se>');
    expect(header(sent!, "Cc")).toBe("c@x.se");
    // The SMTP client drops it on the way out; the peers test checks the server's side.
    expect(header(sent!, "Bcc")).toBe("hidden@x.se");
    expect(header(sent!, "Subject")).toBe("(inget ämne)");
    expect(sent!.threadId).toBeUndefined();
    expect(toasts()).toMatchObject([{ kind: "info", title: "Mail köat (offline)" }]);
  });
});

describe("a forward's fetched attachments", () => {
  // Bytes whose base64 holds both signs that differ between the alphabets, and needs padding.
  const bytes = Buffer.from([0xfb, 0xff, 0xbf, 0xfe, 0x3f]);
  let fetched: string[] = [];
  /** A provider answering as the Gmail API does: URL-safe and unpadded (no local peer speaks it). */
  const urlSafeProvider = (accountId: string) => {
    fetched = [];
    setEmailProviderForTests(accountId, {
      ...providerRejectingAll("not used here", accountId),
      fetchAttachment: async (messageId, attachmentId) => {
        fetched.push(`${messageId}/${attachmentId}`);
        return { data: bytes.toString("base64url"), size: bytes.length };
      },
    });
  };

  it("go to Exchange in the standard alphabet, padded", async () => {
    urlSafeProvider(M365);
    const graph = new RecordingGraph(M365);
    setGraphClientForTests(M365, graph);
    setScheduledEmailStoreForTests(tableStore());
    const outcome = await createSendActions(context({ accountId: M365 })).sendStaged({
      mode: "forward", to: ["a@x.se"], subject: "Fwd: Plan", htmlBody: "<p>fwd</p>", inReplyTo: "", references: "", threadId: "t1",
      sourceMessageId: "m1", forwardAttachments: [{ providerAttachmentId: "att-1", filename: "a.bin", mimeType: "application/x-a" }],
      scheduleAt: WHEN,
    });
    expect(outcome).toEqual({ ok: true });
    expect(graph.calls.filter((c) => c[0] === "addFileAttachment")).toEqual([
      ["addFileAttachment", "graph-1", { name: "a.bin", contentType: "application/x-a", contentBytes: bytes.toString("base64") }],
    ]);
    expect(bytes.toString("base64")).toBe("+/+//j8=");
  });

  it("go into the message, the ones without an id counted", async () => {
    urlSafeProvider(IMAP);
    await createSendActions(context()).sendForward({
      body: "se bifogat", subject: "", to: [" a@x.se ", ""], sourceMessageId: "m1",
      attachments: [
        { providerAttachmentId: "att-1", filename: "a.bin", mimeType: null },
        { providerAttachmentId: null, filename: "b.bin", mimeType: "text/plain" },
        { providerAttachmentId: null, filename: "c.bin", mimeType: "text/plain" },
      ],
    });
    expect(fetched).toEqual(["m1/att-1"]);
    const [sent] = await queued();
    expect(sent!.attachments).toMatchObject([{ filename: "a.bin", contentType: "application/octet-stream", sha256: sha256Of(bytes) }]);
    expect(header(sent!, "Subject")).toBe("(inget ämne)");
    expect(sent!.html).toMatch(/^<div>se bifogat<\/div><br\/><div style="border-top: 1px solid #ccc;[^"]*"><div><b>Från:<\/b> Ann Ek &lt;ann@x\.se&gt;<\/div>/);
    expect(toasts()).toMatchObject([{ kind: "info", title: "Vidarebefordran köad (offline)", body: "Skickas när du är online igen." }]);
    expect(debugLog.snapshot()).toMatchObject([{ label: "Forward dispatching", data: { attachmentsOk: 1, attachmentsFailed: 2 } }]);
  });
});

// ---- scheduling ----

const WHEN = Date.UTC(2026, 11, 24, 14, 30, 45, 900);
const FILE = { filename: "plan.pdf", mimeType: "application/pdf", content: Buffer.from("%PDF-1.4 plan").toString("base64") };
const IMAGE = { filename: "logo.png", mimeType: "image/png", content: "iVBORw0KGgo=", inline: true, contentId: "logo@x.se" };

/** Exchange refusing the deferred message, as for an account without the permission. */
class RefusingGraph extends GraphClient {
  override createDeferredMessage(): Promise<{ id: string }> {
    return Promise.reject(new Error("Graph API POST error 403: ErrorAccessDenied"));
  }
}

class RecordingGraph extends GraphClient {
  readonly calls: Array<[string, ...unknown[]]> = [];
  override async createDeferredMessage(m: GraphDeferredMessage) {
    this.calls.push(["createDeferredMessage", m]);
    return { id: "graph-1" };
  }
  override async addFileAttachment(id: string, file: GraphFileAttachment) {
    this.calls.push(["addFileAttachment", id, file]);
  }
  override async sendDraft(id: string) {
    this.calls.push(["sendDraft", id]);
  }
}

/** Keeps the store's contract on the real table: the status is the column's default unless given. */
function tableStore(): ScheduledEmailStore {
  async function insert(row: NewScheduledEmail, status: string | null, graphMessageId: string | null): Promise<string> {
    const id = `s-${Math.random().toString(36).slice(2)}`;
    const values = [id, row.accountId, row.toAddresses, row.ccAddresses, row.bccAddresses, row.subject, row.bodyHtml, row.replyToMessageId,
      row.threadId, row.scheduledAt, row.signatureId, row.attachmentPaths];
    await batchExecute([
      status
        ? {
            sql: `INSERT INTO scheduled_emails (id, account_id, to_addresses, cc_addresses, bcc_addresses, subject, body_html, reply_to_message_id,
                  thread_id, scheduled_at, signature_id, attachment_paths, status, graph_message_id) VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14)`,
            params: [...values, status, graphMessageId],
          }
        : {
            sql: `INSERT INTO scheduled_emails (id, account_id, to_addresses, cc_addresses, bcc_addresses, subject, body_html, reply_to_message_id,
                  thread_id, scheduled_at, signature_id, attachment_paths) VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12)`,
            params: values,
          },
    ]);
    return id;
  }
  return {
    scheduleEmail: (row) => insert(row, null, null),
    recordRemoteScheduledEmail: (row) => insert({ ...row, signatureId: null, attachmentPaths: null }, "queued_remote", row.graphMessageId),
  };
}

const scheduledRows = async () =>
  (await getDb()).select<Record<string, unknown>>(
    `SELECT account_id, to_addresses, cc_addresses, bcc_addresses, subject, body_html, reply_to_message_id, thread_id, scheduled_at,
            signature_id, attachment_paths, status, graph_message_id FROM scheduled_emails`,
  );

const stagedReply = (accountId: string) =>
  createSendActions(context({ accountId })).sendStaged({
    mode: "replyAll",
    to: [`"Doe, John" <j@x.se>`, "ann@x.se"],
    cc: ["Cy <cy@x.se>"],
    subject: "Re: Plan",
    htmlBody: "<p>svar</p>",
    inReplyTo: "<m1@x.se>",
    references: "<r0@x.se> <m1@x.se>",
    threadId: "t1",
    userAttachments: [FILE, IMAGE],
    scheduleAt: WHEN,
  });

describe("scheduling", () => {
  it("holds a Microsoft 365 message at Exchange and records it as queued there", async () => {
    const graph = new RecordingGraph(M365);
    setGraphClientForTests(M365, graph);
    setScheduledEmailStoreForTests(tableStore());
    expect(await stagedReply(M365)).toEqual({ ok: true });

    expect(graph.calls).toEqual([
      [
        "createDeferredMessage",
        {
          subject: "Re: Plan",
          body: { contentType: "HTML", content: "<p>svar</p>" },
          toRecipients: [{ emailAddress: { address: "j@x.se", name: "Doe, John" } }, { emailAddress: { address: "ann@x.se" } }],
          ccRecipients: [{ emailAddress: { address: "cy@x.se", name: "Cy" } }],
          bccRecipients: [],
          deferredSendTime: "2026-12-24T14:30:45.900Z",
        },
      ],
      ["addFileAttachment", "graph-1", { name: "plan.pdf", contentType: "application/pdf", contentBytes: FILE.content }],
      ["addFileAttachment", "graph-1", { name: "logo.png", contentType: "image/png", contentBytes: IMAGE.content }],
      ["sendDraft", "graph-1"],
    ]);
    expect(await scheduledRows()).toEqual([
      {
        account_id: M365, to_addresses: `"Doe, John" <j@x.se>, ann@x.se`, cc_addresses: "Cy <cy@x.se>", bcc_addresses: null, subject: "Re: Plan",
        body_html: "<p>svar</p>", reply_to_message_id: "<m1@x.se>", thread_id: "t1", scheduled_at: Math.floor(WHEN / 1000),
        signature_id: null, attachment_paths: null, status: "queued_remote", graph_message_id: "graph-1",
      },
    ]);
    expect(toasts()).toEqual([
      {
        kind: "success", title: "Mail schemalagt", durationMs: 6000,
        body: expect.stringMatching(/^Skickas 24 dec\. \d\d:30 via Microsoft 365 — fungerar även om datorn är avstängd\.$/),
      },
    ]);
    expect(await queueRows()).toEqual([]);
  });

  it("queues an IMAP message locally with its attachments kept", async () => {
    setScheduledEmailStoreForTests(tableStore());
    expect(await stagedReply(IMAP)).toEqual({ ok: true });
    const [row] = await scheduledRows();
    expect(row).toMatchObject({
      account_id: IMAP, to_addresses: `"Doe, John" <j@x.se>, ann@x.se`, cc_addresses: "Cy <cy@x.se>", bcc_addresses: null,
      reply_to_message_id: "<m1@x.se>", thread_id: "t1", scheduled_at: Math.floor(WHEN / 1000), signature_id: null,
      status: "pending", graph_message_id: null,
    });
    expect(JSON.parse(row!.attachment_paths as string)).toEqual([FILE, IMAGE]);
    expect(toasts()).toMatchObject([{ kind: "info", title: "Mail schemalagt lokalt", durationMs: 6000 }]);
  });

  // The local queue refuses the row (a full disk, a locked file); Exchange refuses the deferred message.
  const REFUSED = "database or disk is full";
  const REFUSAL_CASES: Array<[string, string, string, string]> = [
    ["reply", IMAP, "Kunde inte schemalägga svar", REFUSED],
    ["new", IMAP, "Kunde inte schemalägga mail", REFUSED],
    ["forward", IMAP, "Kunde inte schemalägga vidarebefordran", REFUSED],
    ["staged", IMAP, "Kunde inte schemalägga", REFUSED],
    ["staged", M365, "Kunde inte schemalägga", "Graph API POST error 403: ErrorAccessDenied"],
  ];
  it.each(REFUSAL_CASES)("a scheduled %s on %s whose row or deferred message cannot be written fails loudly", async (kind, accountId, title, body) => {
    const refuse = () => Promise.reject(new Error(REFUSED));
    setScheduledEmailStoreForTests({ scheduleEmail: refuse, recordRemoteScheduledEmail: refuse });
    setGraphClientForTests(M365, new RefusingGraph(M365));
    const actions = createSendActions(context({ accountId }));
    const outcome =
      kind === "reply" ? await actions.sendReply("x", "reply", WHEN)
      : kind === "new" ? await actions.sendNew({ to: "a@x.se", subject: "s", body: "x", attachments: [], scheduleAt: WHEN })
      : kind === "forward" ? await actions.sendForward({ body: "x", subject: "Fwd: Plan", to: ["a@x.se"], sourceMessageId: "m1", attachments: [], scheduleAt: WHEN })
      : await stagedReply(accountId);
    expect(outcome).toEqual({ ok: false });
    expect(toasts()).toEqual([{ kind: "error", title, body, durationMs: expect.any(Number) }]);
    expect(await scheduledRows()).toEqual([]);
    expect(await queueRows()).toEqual([]);
  });
});
