/**
 * Server settings for a new mail account: the published settings of well-known providers, keyed
 * by the address's domain, and a naming rule for every other domain. The hosts and domains are
 * data (mailServerPresets.json), kept apart from the rules here.
 */
import presetRows from "./mailServerPresets.json";

export type ServerSecurity = "ssl" | "starttls" | "none";
export type AuthMethod = "oauth2" | "password";
export type PresetOAuthProvider = "microsoft" | "yahoo";

export interface ServerSettings {
  imapHost: string;
  imapPort: number;
  imapSecurity: ServerSecurity;
  smtpHost: string;
  smtpPort: number;
  smtpSecurity: ServerSecurity;
}

export interface MailServerPreset {
  /** The provider's name, for readers of the data only. */
  provider: string;
  /** Lower case, matched exactly. */
  domains: readonly string[];
  settings: ServerSettings;
  /** The first is the method a new account starts with. */
  authMethods: readonly AuthMethod[];
  oauthProviderId?: PresetOAuthProvider;
  /** For servers on this machine that present a self-signed certificate. */
  acceptInvalidCerts?: boolean;
}

/** What an address's domain suggests: the servers and the sign-in methods on offer. */
export interface DetectedServerSettings extends ServerSettings {
  authMethods: AuthMethod[];
  oauthProviderId?: PresetOAuthProvider;
  acceptInvalidCerts?: boolean;
}

/** In order: the first row whose domains hold the domain wins. */
export const MAIL_SERVER_PRESETS: readonly MailServerPreset[] = presetRows as unknown as readonly MailServerPreset[];

/** The domain of an address, trimmed and lower-cased; null without a user part or a domain. */
export function getEmailDomain(address: string): string | null {
  const email = address.trim().toLowerCase();
  const at = email.lastIndexOf("@");
  if (at <= 0 || at === email.length - 1) return null;
  return email.slice(at + 1);
}

/** The preset listing exactly this domain (no subdomains), as a copy the caller may change. */
export function findMailServerPreset(domain: string): DetectedServerSettings | null {
  const wanted = domain.toLowerCase();
  const preset = MAIL_SERVER_PRESETS.find((p) => p.domains.includes(wanted));
  if (!preset) return null;
  const found: DetectedServerSettings = { ...preset.settings, authMethods: [...preset.authMethods] };
  if (preset.oauthProviderId !== undefined) found.oauthProviderId = preset.oauthProviderId;
  if (preset.acceptInvalidCerts !== undefined) found.acceptInvalidCerts = preset.acceptInvalidCerts;
  return found;
}

/** The usual naming of a domain's own servers. */
export function guessServerSettings(domain: string): ServerSettings {
  return {
    imapHost: `imap.${domain}`,
    imapPort: 993,
    imapSecurity: "ssl",
    smtpHost: `smtp.${domain}`,
    smtpPort: 587,
    smtpSecurity: "starttls",
  };
}

export function detectServerSettings(address: string): DetectedServerSettings | null {
  const domain = getEmailDomain(address);
  if (domain === null) return null;
  return findMailServerPreset(domain) ?? { ...guessServerSettings(domain), authMethods: ["password"] };
}

export function defaultSmtpPort(security: ServerSecurity): number {
  return security === "ssl" ? 465 : security === "starttls" ? 587 : 25;
}

/** Plain IMAP shares the STARTTLS port; it has none of its own. */
export function defaultImapPort(security: ServerSecurity): number {
  return security === "ssl" ? 993 : 143;
}
