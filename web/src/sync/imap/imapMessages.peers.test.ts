// @vitest-environment node
/**
 * The body fetch of a stored IMAP message against Dovecot through `dariv-hostd`: the host parses
 * the real message, the web layer writes the row on the host's own SQLite.
 */
import { beforeAll, describe, expect, it } from "vitest";
import { batchExecute } from "../../core/db/batchExecute";
import { getDb } from "../../core/db/database";
import { contactIndexingIdle, upsertMessage, type DbMessage } from "../../core/data/messages";
import { resetTokenRefreshesForTests } from "../../core/oauth/oauthTokenManager";
import { setBridgeForTests } from "../../host";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { imapConfigOf, imapPeersUnavailable, peerAccountStatement, startDovecotPeer, useDovecotPeer } from "../../testing/dovecotPeer";
import { captureConsole } from "../../testing/harness";
import { appendImapMessage, createImapFolder, fetchImapMessageBody } from "./imapCommands";
import { imapFetchAndStoreMessageBody } from "./imapMessages";

const unavailable = imapPeersUnavailable();
const FOLDER = "Archive-2023";
const ACCOUNT = "acc-1";

// Appended in this order to a new folder, so their UIDs are 1 to 4.
const RAW = {
  alternative: [
    "From: Åsa Öberg <asa@example.se>",
    "To: Bo Ek <bo@example.se>",
    "Subject: Re: Kvartalsrapport",
    "Date: Thu, 02 Jan 2025 12:00:00 +0000",
    "Message-ID: <q3-report@example.se>",
    "In-Reply-To: <q3-plan@example.se>",
    "References: <q3-plan@example.se>",
    "MIME-Version: 1.0",
    'Content-Type: multipart/alternative; boundary="alt"',
    "",
    "--alt",
    "Content-Type: text/plain; charset=utf-8",
    "",
    "Siffrorna ser bra ut.",
    "--alt",
    "Content-Type: text/html; charset=utf-8",
    "",
    "<p>Siffrorna ser <b>bra</b> ut.</p>",
    "--alt--",
    "",
  ],
  textOnly: [
    "From: Bo Ek <bo@example.se>",
    "To: Åsa Öberg <asa@example.se>",
    "Subject: Lunch?",
    "Date: Fri, 03 Jan 2025 09:30:00 +0000",
    "Message-ID: <lunch@example.se>",
    "MIME-Version: 1.0",
    "Content-Type: text/plain; charset=utf-8",
    "",
    "Ses vi vid tolv?",
    "",
  ],
  attachmentOnly: [
    "From: Cy <cy@example.se>",
    "To: Åsa Öberg <asa@example.se>",
    "Subject: Skannat",
    "Date: Sat, 04 Jan 2025 08:00:00 +0000",
    "Message-ID: <scan@example.se>",
    "MIME-Version: 1.0",
    'Content-Type: multipart/mixed; boundary="mix"',
    "",
    "--mix",
    'Content-Type: application/pdf; name="skanning.pdf"',
    'Content-Disposition: attachment; filename="skanning.pdf"',
    "Content-Transfer-Encoding: base64",
    "",
    Buffer.from("%PDF-1.4 not much of a scan").toString("base64"),
    "--mix--",
    "",
  ],
  undated: [
    "From: Cy <cy@example.se>",
    "To: Åsa Öberg <asa@example.se>",
    "Subject: No date on this one",
    "Message-ID: <undated@example.se>",
    "MIME-Version: 1.0",
    "Content-Type: text/plain; charset=utf-8",
    "",
    "Sent from a clock-less device.",
    "",
  ],
};
const UID = { alternative: 1, textOnly: 2, attachmentOnly: 3, undated: 4 };
const idOf = (uid: number) => `imap-${ACCOUNT}-${FOLDER}-${uid}`;

// One peer for the file: the cases only read its folder. The folder is filled through the host
// itself, as an append from the application would.
const peer = useDovecotPeer(unavailable, () => startDovecotPeer(["--messages", "1"]));
beforeAll(async () => {
  if (unavailable) return;
  const setup = await migratedHostd();
  try {
    setBridgeForTests(setup.bridge);
    const config = imapConfigOf(peer());
    await createImapFolder(config, FOLDER);
    for (const lines of [RAW.alternative, RAW.textOnly, RAW.attachmentOnly, RAW.undated]) {
      await appendImapMessage(config, FOLDER, Buffer.from(lines.join("\r\n")).toString("base64url"), "(\\Seen)");
    }
  } finally {
    await setup.close();
  }
}, 120_000);

describe.skipIf(unavailable)("imapFetchAndStoreMessageBody against Dovecot", () => {
  const db = useDbPeer(migratedHostd, contactIndexingIdle);
  captureConsole();

  const STORED_AT = 1_736_000_000_000;

  async function passwordAccount(): Promise<void> {
    const p = peer();
    await batchExecute([peerAccountStatement(ACCOUNT, "asa@example.se", p, p.plain)]);
  }

  /** The row the sync left: headers and thread set, no bodies. */
  async function storedRow(uid: number): Promise<void> {
    await batchExecute([
      { sql: "INSERT OR IGNORE INTO threads (id, account_id, subject) VALUES ($1, $2, $3)", params: ["thread-kept", ACCOUNT, "Kvartal"] },
    ]);
    await upsertMessage({
      id: idOf(uid),
      accountId: ACCOUNT,
      threadId: "thread-kept",
      fromAddress: "asa@example.se",
      fromName: "Åsa Öberg",
      toAddresses: "bo@example.se",
      ccAddresses: null,
      bccAddresses: null,
      replyTo: null,
      subject: "stored subject",
      snippet: "stored snippet",
      date: STORED_AT,
      isRead: true,
      isStarred: false,
      bodyHtml: null,
      bodyText: null,
      rawSize: 100,
      internalDate: STORED_AT,
      messageIdHeader: "stored-id@example.se",
      referencesHeader: "<stored-root@example.se>",
      inReplyToHeader: "stored-root@example.se",
      imapUid: uid,
      imapFolder: FOLDER,
    });
  }

  async function row(uid: number): Promise<DbMessage | undefined> {
    const rows = await (await getDb()).select<DbMessage>("SELECT * FROM messages WHERE account_id = $1 AND id = $2", [ACCOUNT, idOf(uid)]);
    return rows[0];
  }

  const kept = (m: DbMessage | undefined) => ({
    thread_id: m?.thread_id,
    message_id_header: m?.message_id_header,
    references_header: m?.references_header,
    in_reply_to_header: m?.in_reply_to_header,
  });

  it("stores the bodies of a message in a folder named with a '-', its thread and header identifiers as they were", async () => {
    await passwordAccount();
    await storedRow(UID.alternative);
    const before = await row(UID.alternative);

    const parsed = await imapFetchAndStoreMessageBody(ACCOUNT, idOf(UID.alternative));

    expect(parsed).toMatchObject({ id: idOf(UID.alternative), threadId: "", subject: "Re: Kvartalsrapport", date: 1_735_819_200_000 });
    const after = await row(UID.alternative);
    expect(kept(after)).toEqual(kept(before));
    expect(after).toMatchObject({
      subject: "Re: Kvartalsrapport",
      from_name: "Åsa Öberg",
      date: 1_735_819_200_000,
      body_cached: 1,
      imap_uid: UID.alternative,
      imap_folder: FOLDER,
    });
    expect(after?.body_html).toContain("<b>bra</b>");
    expect(after?.body_text).toContain("Siffrorna ser bra ut.");
  });

  // The host writes a text body out as HTML too, so a message without an HTML part has no HTML
  // only when it has no text either.
  it("stores the empty text as the HTML body of a message with none, so it counts as fetched", async () => {
    await passwordAccount();
    await storedRow(UID.attachmentOnly);

    const parsed = await imapFetchAndStoreMessageBody(ACCOUNT, idOf(UID.attachmentOnly));

    expect(parsed).toMatchObject({ bodyHtml: null, bodyText: null, hasAttachments: true });
    expect(await row(UID.attachmentOnly)).toMatchObject({ body_html: "", body_text: null, body_cached: 1 });
  });

  it("keeps the stored date of a message whose Date the host cannot read", async () => {
    await passwordAccount();
    await storedRow(UID.undated);
    expect((await fetchImapMessageBody(imapConfigOf(peer()), FOLDER, UID.undated)).date).toBe(0);

    const parsed = await imapFetchAndStoreMessageBody(ACCOUNT, idOf(UID.undated));

    expect([parsed.date, parsed.internalDate]).toEqual([STORED_AT, STORED_AT]);
    expect(await row(UID.undated)).toMatchObject({ date: STORED_AT, internal_date: STORED_AT, body_text: expect.stringContaining("clock-less") });
  });

  it("passes the host's text on for a UID that is gone and writes nothing", async () => {
    await passwordAccount();
    await storedRow(99);
    // Storing the row indexes its sender's contact in the background; that write is not the fetch's.
    await contactIndexingIdle();
    const before = await row(99);
    const calls = db().bridge.calls;

    const failure = await imapFetchAndStoreMessageBody(ACCOUNT, idOf(99)).catch((e: unknown) => e);

    expect(failure).toBe(`Message UID 99 not found in ${FOLDER}`);
    expect(await row(99)).toEqual(before);
    const fetchAt = calls.findIndex((c) => c.name === "imap_fetch_message_body");
    expect(fetchAt).toBeGreaterThan(-1);
    expect(calls.slice(fetchAt).filter((c) => c.name === "db_execute_batch")).toEqual([]);
  });

  it("makes an OAuth account's token current before the fetch and signs in with it", async () => {
    const p = peer();
    resetTokenRefreshesForTests();
    // The token endpoint is the one thing no local peer stands in for: the refresh answers with
    // the token the peer's introspection accepts.
    const inner = db().bridge;
    const order: string[] = [];
    setBridgeForTests({
      invoke: async (name, argsJson) => {
        order.push(name);
        if (name !== "oauth_refresh_token") return inner.invoke(name, argsJson);
        return { access_token: p.oauthToken, refresh_token: null, expires_in: 3600, token_type: "Bearer", scope: null, id_token: null };
      },
      onEvent: () => undefined,
    });
    await batchExecute([
      {
        sql: `INSERT INTO accounts (id, email, provider, imap_host, imap_port, imap_security, imap_username, auth_method,
                access_token, refresh_token, token_expires_at, oauth_provider, oauth_client_id)
              VALUES ($1, $2, 'imap', $3, $4, 'none', $5, 'oauth2', 'expired-token', 'refresh-token', $6, 'microsoft', 'client-id')`,
        params: [ACCOUNT, "asa@example.se", p.host, p.plain, p.user, Math.floor(Date.now() / 1000) - 60],
      },
    ]);
    await storedRow(UID.textOnly);

    await imapFetchAndStoreMessageBody(ACCOUNT, idOf(UID.textOnly));

    const refreshAt = order.indexOf("oauth_refresh_token");
    const fetchAt = order.indexOf("imap_fetch_message_body");
    expect(refreshAt).toBeGreaterThan(-1);
    expect(fetchAt).toBeGreaterThan(refreshAt);
    const fetchCall = inner.calls.find((c) => c.name === "imap_fetch_message_body");
    expect((fetchCall?.args as { config: unknown }).config).toMatchObject({ auth_method: "oauth2", password: p.oauthToken });
    expect(await row(UID.textOnly)).toMatchObject({ body_cached: 1, body_text: expect.stringContaining("Ses vi vid tolv?") });
  });
});
