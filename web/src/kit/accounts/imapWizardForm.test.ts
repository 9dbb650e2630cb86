import { afterEach, describe, expect, it, vi } from "vitest";
import {
  autoFilled,
  imapTestConfig,
  isLoopbackHost,
  isStepComplete,
  newImapAccountForm,
  parsePort,
  smtpTestConfig,
  toConfigSecurity,
  unencryptedServers,
  withPort,
  withSecurity,
  withTimeout,
  type ImapAccountForm,
  type ServerSide,
} from "./imapWizardForm";
import { detectServerSettings, type ServerSecurity } from "./mailServerPresets";

const form = (patch: Partial<ImapAccountForm> = {}): ImapAccountForm => ({ ...newImapAccountForm(), ...patch });

describe("a fresh form", () => {
  it("starts at implicit TLS while a guess is STARTTLS on 587", () => {
    expect(form()).toMatchObject({ imapPort: 993, imapSecurity: "ssl", smtpPort: 465, smtpSecurity: "ssl" });
    expect(detectServerSettings("a@example.org")).toMatchObject({ smtpPort: 587, smtpSecurity: "starttls" });
  });
});

describe("coupled ports and encryption", () => {
  it.each<[ServerSide, ServerSecurity, number]>([
    ["imap", "ssl", 993],
    ["imap", "starttls", 143],
    ["imap", "none", 143],
    ["smtp", "ssl", 465],
    ["smtp", "starttls", 587],
    ["smtp", "none", 25],
  ])("choosing %s %s gives port %i", (side, security, port) => {
    const f = withSecurity(form({ imapPort: 1, smtpPort: 1 }), side, security);
    expect(side === "imap" ? [f.imapSecurity, f.imapPort] : [f.smtpSecurity, f.smtpPort]).toEqual([security, port]);
  });

  it.each<[ServerSide, string, number, ServerSecurity]>([
    ["imap", "993", 993, "ssl"],
    ["imap", "143", 143, "starttls"],
    ["imap", "1143", 1143, "none"],
    ["smtp", "465", 465, "ssl"],
    ["smtp", "587", 587, "starttls"],
    ["smtp", "25", 25, "none"],
    ["smtp", "2525", 2525, "none"],
    ["smtp", "", 0, "none"],
    ["imap", "abc", 0, "none"],
  ])("typing %s %j gives port %i and %s (starting from none)", (side, text, port, security) => {
    const f = withPort(form({ imapSecurity: "none", smtpSecurity: "none" }), side, text);
    expect(side === "imap" ? [f.imapPort, f.imapSecurity] : [f.smtpPort, f.smtpSecurity]).toEqual([port, security]);
  });

  it("keeps STARTTLS on an unknown SMTP port", () => {
    expect(withPort(form({ smtpSecurity: "starttls" }), "smtp", "2525")).toMatchObject({ smtpPort: 2525, smtpSecurity: "starttls" });
  });

  it.each([
    ["587", 587],
    ["0587", 587],
    ["", 0],
    ["-", 0],
  ])("parsePort(%j) = %i", (text, port) => expect(parsePort(text)).toBe(port));
});

describe("step completion", () => {
  it.each<[string, Parameters<typeof isStepComplete>[0], Partial<ImapAccountForm>, boolean]>([
    ["an address without @", "basic", { email: "ann.example.com", password: "pw" }, false],
    ["a blank password", "basic", { email: "ann@example.com", password: "   " }, false],
    ["address and password", "basic", { email: "ann@example.com", password: "pw" }, true],
    ["OAuth with an access token only", "basic", { email: "a@outlook.com", authMode: "oauth2", oauthAccessToken: "at" }, false],
    [
      "OAuth signed in",
      "basic",
      { email: "a@outlook.com", authMode: "oauth2", oauthAccessToken: "at", oauthRefreshToken: "rt" },
      true,
    ],
    ["a blank IMAP host", "imap", { imapHost: "  " }, false],
    ["a cleared IMAP port", "imap", { imapHost: "imap.x", imapPort: 0 }, false],
    ["IMAP host and port", "imap", { imapHost: "imap.x" }, true],
    ["a cleared SMTP port", "smtp", { smtpHost: "smtp.x", smtpPort: 0 }, false],
    ["SMTP host and port", "smtp", { smtpHost: "smtp.x" }, true],
    ["the verify step", "test", { smtpHost: "smtp.x", imapHost: "imap.x" }, false],
  ])("%s", (_name, step, patch, complete) => {
    expect(isStepComplete(step, form(patch))).toBe(complete);
  });
});

describe("auto-fill", () => {
  it("copies a preset's servers, flag and first method into an empty form", () => {
    expect(autoFilled(form({ email: "a@outlook.com" }), detectServerSettings("a@outlook.com"))).toMatchObject({
      imapHost: "outlook.office365.com",
      smtpPort: 587,
      smtpSecurity: "starttls",
      authMode: "oauth2",
      oauthProvider: "microsoft",
      acceptInvalidCerts: false,
    });
    expect(autoFilled(form(), detectServerSettings("a@pm.me"))).toMatchObject({ acceptInvalidCerts: true, authMode: "password" });
  });

  it("leaves a form alone whose hosts were typed, or with nothing detected", () => {
    expect(autoFilled(form({ smtpHost: "smtp.mine" }), detectServerSettings("a@yahoo.com"))).toBeNull();
    expect(autoFilled(form({ imapHost: "imap.mine" }), detectServerSettings("a@yahoo.com"))).toBeNull();
    expect(autoFilled(form(), detectServerSettings("a@"))).toBeNull();
  });
});

describe("test configurations", () => {
  const servers = { imapHost: " imap.x ", smtpHost: " smtp.x ", email: " ann@x.org " };

  it("send trimmed hosts, tls for ssl, and the address as login when no user name is given", () => {
    expect(imapTestConfig(form({ ...servers, password: "pw" }))).toEqual({
      host: "imap.x",
      port: 993,
      security: "tls",
      username: "ann@x.org",
      password: "pw",
      auth_method: "password",
      accept_invalid_certs: false,
    });
    expect(toConfigSecurity("starttls")).toBe("starttls");
    expect(toConfigSecurity("none")).toBe("none");
  });

  it.each<[string, Partial<ImapAccountForm>, string, string]>([
    ["the same password", { password: "imap-pw", smtpPassword: "smtp-pw" }, "imap-pw", "imap-pw"],
    ["its own SMTP password", { password: "imap-pw", smtpPassword: "smtp-pw", samePassword: false }, "imap-pw", "smtp-pw"],
    ["OAuth's access token", { authMode: "oauth2", password: "x", oauthAccessToken: "at" }, "at", "at"],
    ["OAuth before sign-in", { authMode: "oauth2", password: "x" }, "", ""],
  ])("%s", (_name, patch, imapPassword, smtpPassword) => {
    const f = form({ ...servers, imapUsername: " login ", ...patch });
    expect([imapTestConfig(f).password, smtpTestConfig(f).password]).toEqual([imapPassword, smtpPassword]);
    expect(smtpTestConfig(f)).toMatchObject({ host: "smtp.x", username: "login", auth_method: f.authMode });
  });
});

describe("unencrypted servers", () => {
  it.each([
    ["localhost", true],
    ["LOCALHOST ", true],
    ["127.0.0.1", true],
    ["127.8.9.10", true],
    ["::1", true],
    ["[::1]", true],
    ["bridge.localhost", true],
    ["127.0.0.1.example.com", false],
    ["mail.example.com", false],
    ["10.0.0.1", false],
  ])("%j is on this machine: %s", (host, loopback) => expect(isLoopbackHost(host)).toBe(loopback));

  it("names only the servers without encryption away from this machine", () => {
    expect(unencryptedServers(form({ imapHost: "mail.x", smtpHost: "mail.x" }))).toEqual([]);
    expect(unencryptedServers(form({ imapHost: "mail.x", imapSecurity: "none", smtpHost: "mail.x", smtpSecurity: "none" }))).toEqual([
      "imap",
      "smtp",
    ]);
    expect(unencryptedServers(form({ imapHost: "127.0.0.1", imapSecurity: "none", smtpHost: "mail.x", smtpSecurity: "none" }))).toEqual([
      "smtp",
    ]);
  });
});

describe("withTimeout", () => {
  afterEach(() => vi.useRealTimers());

  it("settles with the promise, or rejects with the message when time runs out", async () => {
    vi.useFakeTimers();
    await expect(withTimeout(Promise.resolve("ok"), 1000, "late")).resolves.toBe("ok");
    await expect(withTimeout(Promise.reject("host text"), 1000, "late")).rejects.toBe("host text");
    const never = withTimeout(new Promise(() => {}), 1000, "late");
    const caught = never.catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await caught).toBe("late");
  });
});
