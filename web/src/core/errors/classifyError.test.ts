// @vitest-environment node
/**
 * The failure texts read here are the real ones wherever a peer can be made to produce them:
 * `dariv-hostd` against Dovecot and the SMTP peer on 127.0.0.1, called through `invoke` so the
 * rejection arrives exactly as the actions see it. The Graph, Gmail and time-out forms are
 * written out (a time-out takes the host's whole 30 s step limit).
 */
import { beforeAll, describe, expect, it } from "vitest";
import { invoke, setBridgeForTests } from "../../host";
import { imapConfigOf, imapPeersUnavailable, startDovecotPeer, type ImapConfig } from "../../testing/dovecotPeer";
import { HostdBridge, hostdPath } from "../../testing/hostdBridge";
import { classifyActionError, describeSyncError, isNotFoundError, type ActionErrorType } from "./classifyError";
import { startSmtpPeer, unusedPort } from "../../testing/smtpPeer";


/** The texts `dariv-hostd` answers with, each with the form it must keep for the classifier. */
const HOST_TEXTS = {
  imapWrongPassword: /^Login failed: /,
  imapWrongToken: /^XOAUTH2 authentication failed: /,
  imapClosedPort: /^TCP connect to 127\.0\.0\.1:\d+ failed: Connection refused$/,
  imapUntrustedStarttls: /^TLS upgrade after STARTTLS failed: /,
  smtpSendWrongPassword: /^SMTP send error: authentication failed: permanent error \(535\): /,
  smtpTestWrongPassword: /^SMTP test error: authentication failed: permanent error \(535\): /,
  smtpClosedPort: /^SMTP send error: cannot connect to 127\.0\.0\.1:\d+: Connection refused$/,
} as const;
type HostText = keyof typeof HOST_TEXTS;

const hostTexts = new Map<HostText, string>();
const peersMissing = imapPeersUnavailable();

async function rejection(name: string, args: Record<string, unknown>): Promise<string> {
  try {
    await invoke(name, args);
  } catch (e) {
    return e as string;
  }
  throw new Error(`${name} succeeded where it was meant to fail`);
}

beforeAll(async () => {
  if (peersMissing) return;
  const [dovecot, smtp, closed] = await Promise.all([startDovecotPeer(["--messages", "0"]), startSmtpPeer(), unusedPort()]);
  const host = new HostdBridge(hostdPath() as string);
  setBridgeForTests(host);
  try {
    const imap = (changes: Partial<ImapConfig>) => ({ config: { ...imapConfigOf(dovecot), ...changes } });
    const smtpConfig = (changes: Record<string, unknown>) => ({
      config: { host: "127.0.0.1", port: smtp.port, security: "none", username: "user", password: "wrong", auth_method: "password", ...changes },
    });
    const rawEmail = Buffer.from("From: a@example.se\r\nTo: b@example.se\r\nSubject: x\r\n\r\nhej\r\n").toString("base64url");
    const produced: Record<HostText, Promise<string>> = {
      imapWrongPassword: rejection("imap_list_folders", imap({ password: "wrong" })),
      imapWrongToken: rejection("imap_list_folders", imap({ auth_method: "oauth2", password: "not-the-token" })),
      imapClosedPort: rejection("imap_list_folders", imap({ port: closed })),
      imapUntrustedStarttls: rejection("imap_list_folders", imap({ security: "starttls", accept_invalid_certs: false })),
      smtpSendWrongPassword: rejection("smtp_send_email", { ...smtpConfig({}), rawEmail }),
      smtpTestWrongPassword: rejection("smtp_test_connection", smtpConfig({})),
      smtpClosedPort: rejection("smtp_send_email", { ...smtpConfig({ port: closed, password: "pass" }), rawEmail }),
    };
    for (const [key, text] of Object.entries(produced)) hostTexts.set(key as HostText, await text);
  } finally {
    await host.close();
    smtp.stop();
    await dovecot.stop();
  }
}, 120_000);

/** A thrown value: written out, or the text the host produced for the key. */
type Source = { error: unknown } | { host: HostText };

function thrown(source: Source, skip: (note: string) => void): unknown {
  if ("error" in source) return source.error;
  if (peersMissing) skip(`${peersMissing}: host text`);
  const text = hostTexts.get(source.host);
  expect(text).toMatch(HOST_TEXTS[source.host]);
  return text;
}

const rateLimited = Object.assign(new Error("Too Many Requests"), { status: 429 });
const TIMEOUT = "SELECT INBOX timed out after 30s — check your server settings or network connection";

describe("classifyActionError", () => {
  const ROWS: Array<[string, Source, ActionErrorType, boolean]> = [
    ["Dovecot refusing the password", { host: "imapWrongPassword" }, "auth", false],
    ["Dovecot refusing the XOAUTH2 token", { host: "imapWrongToken" }, "auth", false],
    ["a closed IMAP port", { host: "imapClosedPort" }, "network", true],
    ["a closed SMTP port", { host: "smtpClosedPort" }, "network", true],
    // The 535 stands as a status word of 500 and above; the refusal must still win over it.
    ["the SMTP server refusing the login on send", { host: "smtpSendWrongPassword" }, "auth", false],
    ["the SMTP server refusing the login on test", { host: "smtpTestWrongPassword" }, "auth", false],
    ["an untrusted certificate after STARTTLS (no network word)", { host: "imapUntrustedStarttls" }, "permanent", false],
    ["an IMAP step's time-out", { error: TIMEOUT }, "network", true],
    ["Graph 503", { error: 'Graph API error 503: {"error":{"code":"ServiceNotAvailable"}}' }, "server", true],
    ["Graph 401", { error: 'Graph API error 401: {"error":{"code":"InvalidAuthenticationToken"}}' }, "auth", false],
    ["Graph PATCH 403", { error: "Graph API PATCH error 403: Access is denied." }, "auth", false],
    ["Gmail 429", { error: 'Gmail API error: 429 {"error":{"status":"RESOURCE_EXHAUSTED"}}' }, "quota", true],
    ["Gmail 400", { error: 'Gmail API error: 400 {"error":{"message":"Invalid label"}}' }, "permanent", false],
    ["404 first, 500 later, no word", { error: "Graph API error 404: upstream answered 500" }, "permanent", false],
    ["404 first, 500 later, a network word", { error: "Graph API error 404: proxy 500 after socket hang up" }, "network", true],
    ["digits that are no status word (x401)", { error: "rejected: code x401" }, "permanent", false],
    ["digits that are no status word (5030, 4290)", { error: "batch 5030 of 4290 refused" }, "permanent", false],
    ["the platform's fetch failure", { error: new TypeError("Failed to fetch") }, "network", true],
    ["a record with status 429 and no words", { error: rateLimited }, "quota", true],
    ["a record with status 503 and no words", { error: { status: 503, message: "Service Unavailable" } }, "server", true],
    ["a record with status 403 and no words", { error: { status: 403 } }, "auth", false],
    ["a network word before a record's status", { error: { status: 503, message: "socket hang up" } }, "network", true],
    ["the text's status before a record's", { error: { status: 503, message: "Graph API error 429: slow down" } }, "quota", true],
  ];

  it.for(ROWS)("%s", ([, source, type, isRetryable], { skip }) => {
    const error = thrown(source, skip);
    const text = typeof error === "string" ? error : String((error as { message?: unknown }).message ?? error);
    expect(classifyActionError(error)).toEqual({ type, isRetryable, message: text });
  });

  it.each([
    [undefined, "Unknown error"],
    [null, "Unknown error"],
    [42, "42"],
    [Object.create(null) as object, "[object Object]"],
  ])("reads %s as %j, permanent", (error, message) => {
    expect(classifyActionError(error)).toEqual({ type: "permanent", isRetryable: false, message });
  });
});

describe("isNotFoundError", () => {
  it.each([
    ["errorITEMnotfound", true],
    ['Graph API error 404: {"error":{"code":"ErrorItemNotFound"}}', true],
    ['Gmail API error: 404 {"error":{"errors":[{"reason":"notFound"}]}}', true],
    ["the ResourceNotFound answer", true],
    [{ status: 404, message: "gone" }, true],
    ["404a", false],
    ["4040 messages", false],
    [{ status: 410 }, false],
    [TIMEOUT, false],
    [undefined, false],
  ])("%j → %s", (error, expected) => {
    expect(isNotFoundError(error)).toBe(expected);
  });
});

describe("describeSyncError", () => {
  const AUTH = "Authentication failed — check your password";
  const SECURE = "Secure connection failed — check security settings";
  const REFUSED = "Could not reach mail server — check address and port";
  const ROWS: Array<[string, Source, string]> = [
    ["a refused password", { host: "imapWrongPassword" }, AUTH],
    ["the SMTP 535", { host: "smtpSendWrongPassword" }, AUTH],
    ["a time-out", { error: TIMEOUT }, "Connection timed out — check your internet or server settings"],
    ["a TLS time-out (the first rule wins)", { error: "TLS handshake with imap.example.se timed out after 30s" }, "Connection timed out — check your internet or server settings"],
    ["an untrusted certificate", { host: "imapUntrustedStarttls" }, SECURE],
    ["a closed port", { host: "imapClosedPort" }, REFUSED],
    ["ECONNREFUSED", { error: "connect ECONNREFUSED 10.0.0.1:993" }, REFUSED],
    ["an unknown host", { error: "getaddrinfo ENOTFOUND imap.example.se" }, "Server not found — check hostname"],
    ["a text of no rule", { error: "Mailbox is full" }, "Mailbox is full"],
  ];

  it.for(ROWS)("%s", ([, source, line], { skip }) => {
    expect(describeSyncError(thrown(source, skip) as string)).toBe(line);
  });

  it("cuts a long text to its first 100 characters, never inside one", () => {
    const long = "x".repeat(150);
    expect(describeSyncError(long)).toBe(`${"x".repeat(100)}…`);
    expect(describeSyncError("y".repeat(100))).toBe("y".repeat(100));
    // A character outside the BMP is two UTF-16 units: counted as one and kept whole.
    expect(describeSyncError(`${"z".repeat(99)}📭${"z".repeat(20)}`)).toBe(`${"z".repeat(99)}📭…`);
    expect(describeSyncError("📭".repeat(100))).toBe("📭".repeat(100));
  });
});
