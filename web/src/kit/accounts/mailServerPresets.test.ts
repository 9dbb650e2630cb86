import { describe, expect, it } from "vitest";
import {
  defaultImapPort,
  defaultSmtpPort,
  detectServerSettings,
  findMailServerPreset,
  getEmailDomain,
  MAIL_SERVER_PRESETS,
  type ServerSecurity,
} from "./mailServerPresets";

describe("getEmailDomain", () => {
  it.each([
    ["  Ann@Example.COM  ", "example.com"],
    ["a@b@Mail.Example.org", "mail.example.org"],
    ["@example.com", null],
    ["ann@", null],
    ["ann@ ", null],
    ["no-at-sign", null],
    ["", null],
  ])("%j → %j", (address, domain) => {
    expect(getEmailDomain(address)).toBe(domain);
  });
});

describe("the preset table", () => {
  it("has ten rows, each with lower-case domains that no other row lists", () => {
    expect(MAIL_SERVER_PRESETS).toHaveLength(10);
    const seen = new Set<string>();
    for (const row of MAIL_SERVER_PRESETS) {
      expect(row.domains.length).toBeGreaterThan(0);
      for (const d of row.domains) {
        expect(d).toBe(d.trim().toLowerCase());
        expect(seen.has(d)).toBe(false);
        seen.add(d);
      }
      for (const s of [row.settings.imapSecurity, row.settings.smtpSecurity]) expect(["ssl", "starttls", "none"]).toContain(s);
      expect(row.settings.imapHost).not.toBe("");
      expect(row.settings.smtpHost).not.toBe("");
    }
  });

  it.each([
    // domain, IMAP port/security, SMTP port/security, auth methods, OAuth provider, invalid certificates
    ["outlook.com", 993, "ssl", 587, "starttls", ["oauth2"], "microsoft", undefined],
    ["hotmail.com", 993, "ssl", 587, "starttls", ["oauth2"], "microsoft", undefined],
    ["yahoo.com", 993, "ssl", 465, "ssl", ["oauth2", "password"], "yahoo", undefined],
    ["icloud.com", 993, "ssl", 587, "starttls", ["password"], undefined, undefined],
    ["aol.com", 993, "ssl", 465, "ssl", ["password"], undefined, undefined],
    ["fastmail.com", 993, "ssl", 465, "ssl", ["password"], undefined, undefined],
    ["proton.me", 1143, "starttls", 1025, "starttls", ["password"], undefined, true],
    ["gmx.de", 993, "ssl", 465, "ssl", ["password"], undefined, undefined],
  ])("%s", (domain, imapPort, imapSecurity, smtpPort, smtpSecurity, authMethods, oauthProviderId, acceptInvalidCerts) => {
    const found = findMailServerPreset(domain.toUpperCase());
    expect(found).toMatchObject({ imapPort, imapSecurity, smtpPort, smtpSecurity, authMethods });
    expect(found?.oauthProviderId).toBe(oauthProviderId);
    expect(found?.acceptInvalidCerts).toBe(acceptInvalidCerts);
  });

  it("puts the local mail bridge on the loopback address", () => {
    expect(findMailServerPreset("pm.me")).toMatchObject({ imapHost: "127.0.0.1", smtpHost: "127.0.0.1" });
  });

  it("hands out copies: changing one leaves the table as it was", () => {
    const first = findMailServerPreset("yahoo.com")!;
    first.imapHost = "changed";
    first.authMethods.pop();
    expect(findMailServerPreset("yahoo.com")).toMatchObject({ authMethods: ["oauth2", "password"] });
    expect(findMailServerPreset("yahoo.com")?.imapHost).not.toBe("changed");
  });
});

describe("detectServerSettings", () => {
  it("guesses from the whole domain, a preset's subdomain included, offering a password only", () => {
    for (const [address, domain] of [
      ["bo@example.org", "example.org"],
      ["bo@mail.outlook.com", "mail.outlook.com"],
    ]) {
      expect(detectServerSettings(address!)).toEqual({
        imapHost: `imap.${domain}`,
        imapPort: 993,
        imapSecurity: "ssl",
        smtpHost: `smtp.${domain}`,
        smtpPort: 587,
        smtpSecurity: "starttls",
        authMethods: ["password"],
      });
    }
  });

  it("uses the preset for an exact domain, whatever its case and spaces", () => {
    expect(detectServerSettings(" Ann@Outlook.com ")?.oauthProviderId).toBe("microsoft");
  });

  it.each(["@yahoo.com", "ann@", "ann"])("gives nothing for %j", (address) => {
    expect(detectServerSettings(address)).toBeNull();
  });
});

describe("default ports", () => {
  it.each<[ServerSecurity, number, number]>([
    ["ssl", 993, 465],
    ["starttls", 143, 587],
    ["none", 143, 25],
  ])("%s: IMAP %i, SMTP %i", (security, imap, smtp) => {
    expect(defaultImapPort(security)).toBe(imap);
    expect(defaultSmtpPort(security)).toBe(smtp);
  });
});
