// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import { clearBridgeForTests, setBridgeForTests } from "../../host";
import { FakeBridge } from "../../host/fakeBridge";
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
  normalizeAuthMethod,
  normalizeImapSecurity,
  searchImapFolder,
  sendSmtpEmail,
  setImapFlags,
  testImapConnection,
  testSmtpConnection,
  type ConnectionAccount,
} from "./imapCommands";
import type { ImapConfig } from "./imapTypes";

const ROW: ConnectionAccount = {
  id: "acc-1",
  email: "ada@example.test",
  imap_host: "imap.example.test",
  imap_port: 143,
  imap_security: "STARTTLS",
  imap_username: "ada",
  imap_password: "imap-secret",
  smtp_host: "smtp.example.test",
  smtp_port: 465,
  smtp_security: "SSL",
  smtp_password: "smtp-secret",
  auth_method: "password",
  accept_invalid_certs: 0,
};

describe("connection settings", () => {
  it.each<[string | null | undefined, ImapConfig["security"]]>([
    ["SSL", "tls"],
    ["ssl", "tls"],
    ["TLS", "tls"],
    ["", "tls"],
    [null, "tls"],
    [undefined, "tls"],
    ["ssl/tls", "tls"],
    ["STARTTLS", "starttls"],
    ["StartTLS", "starttls"],
    ["None", "none"],
    ["none", "none"],
  ])("security %j is %s", (given, expected) => {
    expect(normalizeImapSecurity(given)).toBe(expected);
  });

  it.each<[string | null | undefined, ImapConfig["auth_method"]]>([
    ["oauth2", "oauth2"],
    ["OAuth2", "password"],
    ["oauth", "password"],
    ["password", "password"],
    [null, "password"],
    [undefined, "password"],
  ])("auth method %j is %s", (given, expected) => {
    expect(normalizeAuthMethod(given)).toBe(expected);
  });

  it("builds both configs from a full row", () => {
    expect(buildImapConfig(ROW)).toEqual({
      host: "imap.example.test",
      port: 143,
      security: "starttls",
      username: "ada",
      password: "imap-secret",
      auth_method: "password",
      accept_invalid_certs: false,
    });
    expect(buildSmtpConfig(ROW)).toEqual({
      host: "smtp.example.test",
      port: 465,
      security: "tls",
      username: "ada",
      password: "smtp-secret",
      auth_method: "password",
      accept_invalid_certs: false,
    });
  });

  // Each row changes the full row above and names what both builders must then send.
  it.each<[string, Partial<ConnectionAccount>, string | null, Partial<ImapConfig>, Partial<ImapConfig>]>([
    ["null ports take the defaults", { imap_port: null, smtp_port: null }, null, { port: 993 }, { port: 587 }],
    ["a port of 0 stays 0", { imap_port: 0, smtp_port: 0 }, null, { port: 0 }, { port: 0 }],
    ["an empty username falls back to the address", { imap_username: "" }, null, { username: "ada@example.test" }, { username: "ada@example.test" }],
    ["a null username falls back to the address", { imap_username: null }, null, { username: "ada@example.test" }, { username: "ada@example.test" }],
    ["invalid certificates are accepted only for 1", { accept_invalid_certs: 1 }, null, { accept_invalid_certs: true }, { accept_invalid_certs: true }],
    ["a 2 in that column is no consent", { accept_invalid_certs: 2 }, null, { accept_invalid_certs: false }, { accept_invalid_certs: false }],
    [
      "OAuth with a token sends the token to both",
      { auth_method: "oauth2" },
      "tok",
      { password: "tok", auth_method: "oauth2" },
      { password: "tok", auth_method: "oauth2" },
    ],
    [
      "OAuth without a token keeps the stored passwords",
      { auth_method: "oauth2" },
      null,
      { password: "imap-secret", auth_method: "oauth2" },
      { password: "smtp-secret", auth_method: "oauth2" },
    ],
    [
      "OAuth without a token or password sends the empty text",
      { auth_method: "oauth2", imap_password: null, smtp_password: null },
      null,
      { password: "", auth_method: "oauth2" },
      { password: "", auth_method: "oauth2" },
    ],
    ["a password account ignores a token", {}, "tok", { password: "imap-secret" }, { password: "smtp-secret" }],
    ["no SMTP password falls back to the IMAP one", { smtp_password: null }, null, {}, { password: "imap-secret" }],
    ["an empty SMTP password is sent as it is", { smtp_password: "" }, null, {}, { password: "" }],
    ["no passwords at all send the empty text", { smtp_password: null, imap_password: null }, null, { password: "" }, { password: "" }],
  ])("%s", (_, change, token, imap, smtp) => {
    const row = { ...ROW, ...change };
    expect(buildImapConfig(row, token)).toEqual({ ...buildImapConfig(ROW), ...imap });
    expect(buildSmtpConfig(row, token)).toEqual({ ...buildSmtpConfig(ROW), ...smtp });
  });

  it.each([
    ["an empty IMAP host", { imap_host: "" }, buildImapConfig, "Account acc-1 has no IMAP host configured"],
    ["no IMAP host", { imap_host: null }, buildImapConfig, "Account acc-1 has no IMAP host configured"],
    ["an empty SMTP host", { smtp_host: "" }, buildSmtpConfig, "Account acc-1 has no SMTP host configured"],
    ["no SMTP host", { smtp_host: undefined }, buildSmtpConfig, "Account acc-1 has no SMTP host configured"],
  ])("refuses %s", (_, change, build, text) => {
    expect(() => build({ ...ROW, ...change })).toThrow(new Error(text));
  });
});

describe("command wrappers", () => {
  const config = buildImapConfig(ROW);
  const smtp = buildSmtpConfig(ROW);
  let fake: FakeBridge;
  afterEach(() => clearBridgeForTests());

  const answer = { answered: true };

  // The wrapper call, the command it must reach and the argument record exactly as sent.
  const CASES: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
    ["testImapConnection", () => testImapConnection(config), "imap_test_connection", { config }],
    ["listImapFolders", () => listImapFolders(config), "imap_list_folders", { config }],
    ["createImapFolder", () => createImapFolder(config, "INBOX.New"), "imap_create_folder", { config, fullPath: "INBOX.New" }],
    ["fetchImapMessages", () => fetchImapMessages(config, "INBOX", [3, 1]), "imap_fetch_messages", { config, folder: "INBOX", uids: [3, 1] }],
    ["fetchNewImapUids", () => fetchNewImapUids(config, "INBOX", 41), "imap_fetch_new_uids", { config, folder: "INBOX", sinceUid: 41 }],
    ["fetchImapMessageBody", () => fetchImapMessageBody(config, "INBOX", 7), "imap_fetch_message_body", { config, folder: "INBOX", uid: 7 }],
    ["fetchImapFlags", () => fetchImapFlags(config, "INBOX", [1, 2]), "imap_fetch_flags", { config, folder: "INBOX", uids: [1, 2] }],
    [
      "setImapFlags",
      () => setImapFlags(config, "INBOX", [4], ["Seen", "\\Flagged"], false),
      "imap_set_flags",
      { config, folder: "INBOX", uids: [4], flags: ["Seen", "\\Flagged"], add: false },
    ],
    [
      "moveImapMessages",
      () => moveImapMessages(config, "INBOX", [5, 6], "Skr&AOQ-p"),
      "imap_move_messages",
      { config, folder: "INBOX", uids: [5, 6], destination: "Skr&AOQ-p" },
    ],
    ["deleteImapMessages", () => deleteImapMessages(config, "Trash", [9]), "imap_delete_messages", { config, folder: "Trash", uids: [9] }],
    [
      "appendImapMessage without flags",
      () => appendImapMessage(config, "Drafts", "RnJvbTog"),
      "imap_append_message",
      { config, folder: "Drafts", flags: null, rawMessage: "RnJvbTog" },
    ],
    [
      "appendImapMessage with flags",
      () => appendImapMessage(config, "Sent", "RnJvbTog", "(\\Seen)"),
      "imap_append_message",
      { config, folder: "Sent", flags: "(\\Seen)", rawMessage: "RnJvbTog" },
    ],
    ["getImapFolderStatus", () => getImapFolderStatus(config, "INBOX"), "imap_get_folder_status", { config, folder: "INBOX" }],
    [
      "fetchImapAttachment",
      () => fetchImapAttachment(config, "INBOX", 2, "1.2"),
      "imap_fetch_attachment",
      { config, folder: "INBOX", uid: 2, partId: "1.2" },
    ],
    ["fetchImapRawMessage", () => fetchImapRawMessage(config, "INBOX", 2), "imap_fetch_raw_message", { config, folder: "INBOX", uid: 2 }],
    [
      "checkImapDelta",
      () => checkImapDelta(config, [{ folder: "INBOX", last_uid: 10, uidvalidity: 0 }]),
      "imap_delta_check",
      { config, folders: [{ folder: "INBOX", last_uid: 10, uidvalidity: 0 }] },
    ],
    ["searchImapFolder without a date", () => searchImapFolder(config, "INBOX"), "imap_search_folder", { config, folder: "INBOX", sinceDate: null }],
    [
      "searchImapFolder with a date",
      () => searchImapFolder(config, "INBOX", "5-Jan-2024"),
      "imap_search_folder",
      { config, folder: "INBOX", sinceDate: "5-Jan-2024" },
    ],
    ["sendSmtpEmail", () => sendSmtpEmail(smtp, "RnJvbTog"), "smtp_send_email", { config: smtp, rawEmail: "RnJvbTog" }],
    ["testSmtpConnection", () => testSmtpConnection(smtp), "smtp_test_connection", { config: smtp }],
  ];

  // Commands that answer nothing: their wrappers answer nothing either, whatever comes back.
  const NO_RESULT = new Set(["imap_create_folder", "imap_set_flags", "imap_move_messages", "imap_delete_messages", "imap_append_message"]);

  it.each(CASES)("%s sends one call with exactly its keys and answers the result", async (_, call, command, args) => {
    fake = new FakeBridge().handle(command, () => answer);
    setBridgeForTests(fake);
    await expect(call()).resolves.toEqual(NO_RESULT.has(command) ? undefined : answer);
    expect(fake.calls.map((c) => c.name)).toEqual([command]);
    expect(fake.calls[0]?.args).toStrictEqual(args);
  });

  it.each(CASES)("%s passes the host's rejection on unchanged, once", async (_, call, command) => {
    const text = "UID SEARCH INBOX timed out after 60s — check your server settings or network connection";
    fake = new FakeBridge().handle(command, () => Promise.reject(text));
    setBridgeForTests(fake);
    const failure = await call().then(
      () => "resolved",
      (e: unknown) => e,
    );
    expect(failure).toBe(text);
    expect(fake.calls).toHaveLength(1);
  });
});
