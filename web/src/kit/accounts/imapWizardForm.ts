/**
 * The IMAP/SMTP wizard's form and the rules over it, free of the view: the coupled ports and
 * encryption, the auto-fill from an address, when a step is complete, and the configurations the
 * connection tests send.
 */
import type { ImapConfig } from "../../sync/imap/imapTypes";
import {
  defaultImapPort,
  defaultSmtpPort,
  type AuthMethod,
  type DetectedServerSettings,
  type PresetOAuthProvider,
  type ServerSecurity,
  type ServerSettings,
} from "./mailServerPresets";

export interface ImapAccountForm extends ServerSettings {
  email: string;
  displayName: string;
  imapUsername: string;
  password: string;
  smtpPassword: string;
  samePassword: boolean;
  acceptInvalidCerts: boolean;
  authMode: AuthMethod;
  oauthProvider: PresetOAuthProvider | null;
  oauthClientId: string;
  oauthClientSecret: string;
  oauthAccessToken: string | null;
  oauthRefreshToken: string | null;
  /** UNIX seconds. */
  oauthExpiresAt: number | null;
  oauthEmail: string | null;
}

export function newImapAccountForm(): ImapAccountForm {
  return {
    email: "",
    displayName: "",
    imapUsername: "",
    imapHost: "",
    imapPort: 993,
    imapSecurity: "ssl",
    smtpHost: "",
    smtpPort: 465,
    smtpSecurity: "ssl",
    password: "",
    smtpPassword: "",
    samePassword: true,
    acceptInvalidCerts: false,
    authMode: "password",
    oauthProvider: null,
    oauthClientId: "",
    oauthClientSecret: "",
    oauthAccessToken: null,
    oauthRefreshToken: null,
    oauthExpiresAt: null,
    oauthEmail: null,
  };
}

export const WIZARD_STEPS = ["basic", "imap", "smtp", "test"] as const;
export type WizardStep = (typeof WIZARD_STEPS)[number];

export type ServerSide = "imap" | "smtp";

export const isOAuthMode = (f: ImapAccountForm): boolean => f.authMode === "oauth2";
export const isSignedIn = (f: ImapAccountForm): boolean => !!f.oauthAccessToken && !!f.oauthRefreshToken;
export const accountAddress = (f: ImapAccountForm): string => f.email.trim();
export const loginName = (f: ImapAccountForm): string => f.imapUsername.trim() || accountAddress(f);

/** The port field's text as a number: anything that is not a decimal number is 0. */
export function parsePort(text: string): number {
  const n = Number.parseInt(text, 10);
  return Number.isNaN(n) ? 0 : n;
}

const IMAP_SECURITY_BY_PORT: ReadonlyMap<number, ServerSecurity> = new Map([
  [993, "ssl"],
  [143, "starttls"],
]);
const SMTP_SECURITY_BY_PORT: ReadonlyMap<number, ServerSecurity> = new Map([
  [465, "ssl"],
  [587, "starttls"],
  [25, "none"],
]);

/** A chosen encryption brings its usual port. */
export function withSecurity(f: ImapAccountForm, side: ServerSide, security: ServerSecurity): ImapAccountForm {
  return side === "imap"
    ? { ...f, imapSecurity: security, imapPort: defaultImapPort(security) }
    : { ...f, smtpSecurity: security, smtpPort: defaultSmtpPort(security) };
}

/** A typed well-known port brings its encryption; any other port leaves the encryption as it was. */
export function withPort(f: ImapAccountForm, side: ServerSide, text: string): ImapAccountForm {
  const port = parsePort(text);
  if (side === "imap") {
    return { ...f, imapPort: port, imapSecurity: IMAP_SECURITY_BY_PORT.get(port) ?? f.imapSecurity };
  }
  return { ...f, smtpPort: port, smtpSecurity: SMTP_SECURITY_BY_PORT.get(port) ?? f.smtpSecurity };
}

/**
 * The form after detection on leaving the address field, or null when nothing is filled in:
 * no settings for the address, or a host the user already typed.
 */
export function autoFilled(f: ImapAccountForm, detected: DetectedServerSettings | null): ImapAccountForm | null {
  if (!detected || f.imapHost.trim() !== "" || f.smtpHost.trim() !== "") return null;
  return {
    ...f,
    imapHost: detected.imapHost,
    imapPort: detected.imapPort,
    imapSecurity: detected.imapSecurity,
    smtpHost: detected.smtpHost,
    smtpPort: detected.smtpPort,
    smtpSecurity: detected.smtpSecurity,
    acceptInvalidCerts: detected.acceptInvalidCerts ?? false,
    authMode: detected.authMethods[0] === "oauth2" ? "oauth2" : f.authMode,
    oauthProvider: detected.oauthProviderId ?? null,
  };
}

export function isStepComplete(step: WizardStep, f: ImapAccountForm): boolean {
  switch (step) {
    case "basic":
      return f.email.includes("@") && (isOAuthMode(f) ? isSignedIn(f) : f.password.trim() !== "");
    case "imap":
      return f.imapHost.trim() !== "" && f.imapPort > 0;
    case "smtp":
      return f.smtpHost.trim() !== "" && f.smtpPort > 0;
    case "test":
      return false;
  }
}

/** The host's configurations name implicit TLS "tls" where the account row says "ssl". */
export function toConfigSecurity(security: ServerSecurity): ImapConfig["security"] {
  return security === "ssl" ? "tls" : security;
}

function testConfig(f: ImapAccountForm, side: ServerSide): ImapConfig {
  const oauth = isOAuthMode(f);
  const password = oauth
    ? (f.oauthAccessToken ?? "")
    : side === "smtp" && !f.samePassword
      ? f.smtpPassword
      : f.password;
  return {
    host: (side === "imap" ? f.imapHost : f.smtpHost).trim(),
    port: side === "imap" ? f.imapPort : f.smtpPort,
    security: toConfigSecurity(side === "imap" ? f.imapSecurity : f.smtpSecurity),
    username: loginName(f),
    password,
    auth_method: oauth ? "oauth2" : "password",
    accept_invalid_certs: f.acceptInvalidCerts,
  };
}

export const imapTestConfig = (f: ImapAccountForm): ImapConfig => testConfig(f, "imap");
export const smtpTestConfig = (f: ImapAccountForm): ImapConfig => testConfig(f, "smtp");

/** Names and addresses that reach this machine only. */
export function isLoopbackHost(host: string): boolean {
  const h = host.trim().toLowerCase().replace(/^\[(.*)\]$/, "$1");
  return h === "localhost" || h.endsWith(".localhost") || h === "::1" || /^127(\.\d{1,3}){3}$/.test(h);
}

/**
 * The servers that would get the credentials in the clear: those without encryption that are not
 * on this machine (a local mail bridge is exempt). Empty when none would.
 */
export function unencryptedServers(f: ImapAccountForm): ServerSide[] {
  const sides: ServerSide[] = [];
  if (f.imapSecurity === "none" && !isLoopbackHost(f.imapHost)) sides.push("imap");
  if (f.smtpSecurity === "none" && !isLoopbackHost(f.smtpHost)) sides.push("smtp");
  return sides;
}

/**
 * Settles as `promise` does, or rejects with `message` when `ms` pass first. The promise itself
 * runs on: a host command cannot be stopped from here.
 */
export function withTimeout<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(message)), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}
