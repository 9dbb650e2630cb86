// @vitest-environment node
/**
 * Settings built from account rows and every wrapper, taken by the real host: `dariv-hostd`
 * speaking to a private Dovecot and to an SMTP server. The host's decoders refuse a missing or
 * misspelt key, so each call here confirms a wrapper's argument record as well as its answer.
 */
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../../host";
import { dovecotUnavailable, startDovecotPeer, type DovecotPeer } from "../../testing/dovecotPeer";
import { HostdBridge, hostdPath } from "../../testing/hostdBridge";
import {
  appendImapMessage,
  buildImapConfig,
  buildSmtpConfig,
  checkImapDelta,
  createImapFolder,
  deleteImapMessages,
  fetchImapAttachment,
  fetchImapFlags,
  fetchImapMessageBody,
  fetchImapMessages,
  fetchImapRawMessage,
  fetchNewImapUids,
  getImapFolderStatus,
  listImapFolders,
  moveImapMessages,
  searchImapFolder,
  sendSmtpEmail,
  setImapFlags,
  testImapConnection,
  testSmtpConnection,
  type ConnectionAccount,
} from "./imapCommands";
import type { ImapConfig } from "./imapTypes";
import { startSmtpPeer, type SmtpPeer } from "../../testing/smtpPeer";

vi.setConfig({ testTimeout: 60_000, hookTimeout: 120_000 });

const binary = hostdPath();
const unavailable = binary ? dovecotUnavailable() : "dariv-hostd is not built";
if (unavailable) console.warn(`${unavailable}: the wrappers against the real host are skipped`);

const BLOB = Buffer.from(Array.from({ length: 600 }, (_, i) => (i * 37) % 256));
const WITH_ATTACHMENT = [
  "From: Ada <ada@example.test>",
  "To: Bo <bo@example.test>",
  "Subject: The figures",
  "Date: Sat, 1 Jun 2024 09:00:00 +0000",
  "Message-ID: <figures@example.test>",
  "MIME-Version: 1.0",
  'Content-Type: multipart/mixed; boundary="b1"',
  "",
  "--b1",
  "Content-Type: text/plain; charset=utf-8",
  "",
  "See the attachment.",
  "--b1",
  'Content-Type: application/octet-stream; name="figures.bin"',
  'Content-Disposition: attachment; filename="figures.bin"',
  "Content-Transfer-Encoding: base64",
  "",
  ...(BLOB.toString("base64").match(/.{1,76}/g) as string[]),
  "--b1--",
  "",
].join("\r\n");

const simple = (subject: string) =>
  `From: ada@example.test\r\nTo: bo@example.test\r\nSubject: ${subject}\r\nMessage-ID: <${subject}@example.test>\r\n\r\nHello.\r\n`;

let peer: DovecotPeer;
let bridge: HostdBridge;

beforeAll(async () => {
  if (unavailable) return;
  // Three generated messages received 14 Dec 2025, then one laid out as received 1 Jun 2024.
  peer = await startDovecotPeer(["--messages", "3"], {
    folders: [{ name: "INBOX", messages: [{ text: WITH_ATTACHMENT, internal_date: "2024-06-01T09:00:00Z", flags: ["\\Seen"] }] }],
  });
  bridge = new HostdBridge(binary as string);
});
afterAll(async () => {
  await bridge?.close();
  await peer?.stop();
});

describe.skipIf(unavailable !== null)("IMAP wrappers against Dovecot", () => {
  beforeEach(() => setBridgeForTests(bridge));

  const row = (change: Partial<ConnectionAccount> = {}): ConnectionAccount => ({
    id: "acc-1",
    email: "ada@example.test",
    imap_host: peer.host,
    imap_port: peer.plain,
    imap_security: "None",
    imap_username: peer.user,
    imap_password: peer.password,
    auth_method: "password",
    accept_invalid_certs: 1,
    ...change,
  });
  const config = (): ImapConfig => buildImapConfig(row());

  it.each<[string, () => Partial<ConnectionAccount>, string | null]>([
    ["a plain connection with a password", () => ({}), null],
    ["STARTTLS", () => ({ imap_security: "STARTTLS" }), null],
    ["implicit TLS", () => ({ imap_security: "SSL", imap_port: peer.tls }), null],
    ["an OAuth token over TLS", () => ({ imap_security: "ssl", imap_port: peer.tls, auth_method: "oauth2", imap_password: null }), "token"],
  ])("testImapConnection counts the folders over %s", async (_, change, token) => {
    const folders = await listImapFolders(config());
    const built = buildImapConfig(row(change()), token === null ? null : peer.oauthToken);
    await expect(testImapConnection(built)).resolves.toBe(`Connected successfully. Found ${folders.length} folder(s).`);
  });

  it("reads a folder: status, searches, messages, bodies, flags, attachments and the delta", async () => {
    const status = await getImapFolderStatus(config(), "INBOX");
    expect(status).toMatchObject({ exists: 4, uidnext: 5 });

    const sorted = (uids: number[]) => [...uids].sort((a, b) => a - b);
    const all = await searchImapFolder(config(), "INBOX");
    expect(sorted(all.uids)).toEqual([1, 2, 3, 4]);
    expect(all.folder_status.uidvalidity).toBe(status.uidvalidity);
    expect(sorted((await searchImapFolder(config(), "INBOX", "1-Jan-2025")).uids)).toEqual([1, 2, 3]);
    expect((await searchImapFolder(config(), "INBOX", "1-Jan-2030")).uids).toEqual([]);
    expect(sorted(await fetchNewImapUids(config(), "INBOX", 2))).toEqual([3, 4]);

    const fetched = await fetchImapMessages(config(), "INBOX", [4, 1]);
    const [first, fourth] = [...fetched.messages].sort((a, b) => a.uid - b.uid);
    expect(first).toMatchObject({ uid: 1, folder: "INBOX", message_id: "msg1@example.test", is_read: true });
    expect(fourth).toMatchObject({ uid: 4, subject: "The figures", date: Date.UTC(2024, 5, 1, 9) / 1000, is_read: true });
    const part = fourth?.attachments[0];
    expect(part).toMatchObject({ filename: "figures.bin", is_inline: false });
    await expect(fetchImapAttachment(config(), "INBOX", 4, part?.part_id as string)).resolves.toBe(BLOB.toString("base64"));

    const body = await fetchImapMessageBody(config(), "INBOX", 4);
    expect(body.body_text?.trim()).toBe("See the attachment.");
    expect(await fetchImapRawMessage(config(), "INBOX", 4)).toContain("Subject: The figures\r\n");
    await expect(fetchImapMessageBody(config(), "INBOX", 999)).rejects.toBe("Message UID 999 not found in INBOX");

    expect(await fetchImapFlags(config(), "INBOX", [1, 2])).toEqual(
      expect.arrayContaining([
        { uid: 1, is_read: true, is_starred: false },
        { uid: 2, is_read: false, is_starred: false },
      ]),
    );

    const delta = await checkImapDelta(config(), [
      { folder: "INBOX", last_uid: 2, uidvalidity: status.uidvalidity },
      { folder: "INBOX", last_uid: 0, uidvalidity: status.uidvalidity + 1 },
      { folder: "Work Items", last_uid: 0, uidvalidity: 0 },
    ]);
    expect(delta).toEqual([
      { folder: "INBOX", uidvalidity: status.uidvalidity, new_uids: [3, 4], uidvalidity_changed: false },
      { folder: "INBOX", uidvalidity: status.uidvalidity, new_uids: [], uidvalidity_changed: true },
      { folder: "Work Items", uidvalidity: expect.any(Number) as number, new_uids: [], uidvalidity_changed: false },
    ]);
  });

  it("changes folders: create, append with and without flags, set flags, move, delete", async () => {
    await createImapFolder(config(), "Scratch");
    await createImapFolder(config(), "Scratch.Moved");
    const paths = (await listImapFolders(config())).map((f) => f.raw_path);
    expect(paths).toEqual(expect.arrayContaining(["Scratch", "Scratch.Moved"]));

    const raw = (text: string) => Buffer.from(text).toString("base64url");
    await appendImapMessage(config(), "Scratch", raw(simple("unflagged")));
    await appendImapMessage(config(), "Scratch", raw(simple("seen")), "(\\Seen)");
    const flags = async (folder: string, uids: number[]) =>
      [...(await fetchImapFlags(config(), folder, uids))].sort((a, b) => a.uid - b.uid);
    expect(await flags("Scratch", [1, 2])).toEqual([
      { uid: 1, is_read: false, is_starred: false },
      { uid: 2, is_read: true, is_starred: false },
    ]);

    await setImapFlags(config(), "Scratch", [1, 2], ["Flagged", "\\Seen"], true);
    await setImapFlags(config(), "Scratch", [2], ["Seen"], false);
    expect(await flags("Scratch", [1, 2])).toEqual([
      { uid: 1, is_read: true, is_starred: true },
      { uid: 2, is_read: false, is_starred: true },
    ]);

    await moveImapMessages(config(), "Scratch", [1], "Scratch.Moved");
    expect((await searchImapFolder(config(), "Scratch")).uids).toEqual([2]);
    const moved = await fetchImapMessages(config(), "Scratch.Moved", [1]);
    expect(moved.messages.map((m) => m.subject)).toEqual(["unflagged"]);

    await deleteImapMessages(config(), "Scratch", [2]);
    expect((await getImapFolderStatus(config(), "Scratch")).exists).toBe(0);
  });

  // Last: Dovecot slows every later login from this address after a failed one.
  it("passes a failed login on as the host's plain text", async () => {
    const failure: unknown = await testImapConnection(buildImapConfig(row({ imap_password: "wrong" }))).catch((e: unknown) => e);
    expect(typeof failure).toBe("string");
    expect(failure).toMatch(/^Login failed: /);
  });
});

describe.skipIf(!binary)("SMTP wrappers against an SMTP server", () => {
  let smtp: SmtpPeer;
  let host: HostdBridge;
  beforeAll(async () => {
    smtp = await startSmtpPeer();
    host = new HostdBridge(binary as string);
  });
  beforeEach(() => setBridgeForTests(host));
  afterAll(async () => {
    await host?.close();
    await smtp?.stop();
  });
  afterEach(() => {
    smtp.received.length = 0;
  });

  // No SMTP password stored: the login falls back to the IMAP one, as most providers share it.
  const account = (): ConnectionAccount => ({
    id: "acc-1",
    email: "user",
    imap_host: "imap.example.test",
    imap_username: "",
    imap_password: "pass",
    smtp_host: "127.0.0.1",
    smtp_port: smtp.port,
    smtp_security: "None",
    smtp_password: null,
    auth_method: "password",
  });

  it("tests the connection and sends a message with the IMAP login", async () => {
    const config = buildSmtpConfig(account());
    await expect(testSmtpConnection(config)).resolves.toEqual({ success: true, message: "Connection successful" });
    const raw = `From: user@example.test\r\nTo: bo@example.test\r\nSubject: Hi\r\nMessage-ID: <hi@example.test>\r\n\r\nHello.\r\n`;
    await expect(sendSmtpEmail(config, Buffer.from(raw).toString("base64url"))).resolves.toEqual({
      success: true,
      message: "Email sent successfully",
    });
    await vi.waitFor(() => expect(smtp.received).toHaveLength(1));
    expect(smtp.received[0]).toMatchObject({ from: "user@example.test", rcpt: ["bo@example.test"], user: "user" });
    expect(Buffer.from(smtp.received[0]?.data as string, "base64").toString()).toContain("Subject: Hi\r\n");
  });
});
