// The web application's only road to the host's IMAP and SMTP commands: connection settings built
// from an account row, and one wrapper per command.
//
// The wrappers add nothing of their own: no retry, no time-out, no log. The host already bounds
// every network step, and the sync engine decides what to retry by reading the host's text, which
// `invoke` hands on as the plain string the host wrote.
import type { DbAccount } from "../../core/accounts/accounts";
import { invoke } from "../../host/invoke";
import type {
  DeltaCheckRequest,
  FolderChanges,
  FolderChangesRequest,
  DeltaCheckResult,
  FetchMessagesResult,
  ImapConfig,
  ImapFolder,
  ImapFolderStatus,
  ImapMessage,
  ImapMessageFlags,
  SearchFolderResult,
  SmtpConfig,
  SmtpResult,
} from "./imapTypes";

/** The columns of an account row the settings are built from; a full `DbAccount` will do. */
export type ConnectionAccount = Pick<DbAccount, "id" | "email"> &
  Partial<
    Pick<
      DbAccount,
      | "imap_host"
      | "imap_port"
      | "imap_security"
      | "imap_username"
      | "imap_password"
      | "smtp_host"
      | "smtp_port"
      | "smtp_security"
      | "smtp_password"
      | "auth_method"
      | "accept_invalid_certs"
    >
  >;

const DEFAULT_IMAP_PORT = 993;
const DEFAULT_SMTP_PORT = 587;

/** Implicit TLS unless the account names one of the other two: a word we do not know never downgrades. */
export function normalizeImapSecurity(security?: string | null): ImapConfig["security"] {
  switch ((security ?? "").toLowerCase()) {
    case "starttls":
      return "starttls";
    case "none":
      return "none";
    default:
      return "tls";
  }
}

export function normalizeAuthMethod(method?: string | null): ImapConfig["auth_method"] {
  return method === "oauth2" ? "oauth2" : "password";
}

// An empty username column is what the setup dialog leaves when the login is the address itself.
function usernameOf(account: ConnectionAccount): string {
  return account.imap_username ? account.imap_username : account.email;
}

/**
 * Settings for the IMAP commands. The token is never fetched here: a caller serving an OAuth
 * account makes it current first and passes it in.
 */
export function buildImapConfig(account: ConnectionAccount, accessToken?: string | null): ImapConfig {
  if (!account.imap_host) throw new Error(`Account ${account.id} has no IMAP host configured`);
  const authMethod = normalizeAuthMethod(account.auth_method);
  return {
    host: account.imap_host,
    port: account.imap_port ?? DEFAULT_IMAP_PORT,
    security: normalizeImapSecurity(account.imap_security),
    username: usernameOf(account),
    password: authMethod === "oauth2" && accessToken ? accessToken : (account.imap_password ?? ""),
    auth_method: authMethod,
    accept_invalid_certs: account.accept_invalid_certs === 1,
  };
}

/**
 * Settings for the SMTP commands. The login is the IMAP one; the password falls back to the IMAP
 * password only when no SMTP password is stored at all, so a deliberately empty one is sent as "".
 */
export function buildSmtpConfig(account: ConnectionAccount, accessToken?: string | null): SmtpConfig {
  if (!account.smtp_host) throw new Error(`Account ${account.id} has no SMTP host configured`);
  const authMethod = normalizeAuthMethod(account.auth_method);
  return {
    host: account.smtp_host,
    port: account.smtp_port ?? DEFAULT_SMTP_PORT,
    security: normalizeImapSecurity(account.smtp_security),
    username: usernameOf(account),
    password:
      authMethod === "oauth2" && accessToken ? accessToken : (account.smtp_password ?? account.imap_password ?? ""),
    auth_method: authMethod,
    accept_invalid_certs: account.accept_invalid_certs === 1,
  };
}

// ---- IMAP: every `folder` argument is a folder's `raw_path` as the folder list reported it.

/** Answers "Connected successfully. Found n folder(s)." on its own connection, outside the pool. */
export function testImapConnection(config: ImapConfig): Promise<string> {
  return invoke<string>("imap_test_connection", { config });
}

export function listImapFolders(config: ImapConfig): Promise<ImapFolder[]> {
  return invoke<ImapFolder[]>("imap_list_folders", { config });
}

/** `fullPath` is the parent's `raw_path`, its delimiter and the new name. */
export async function createImapFolder(config: ImapConfig, fullPath: string): Promise<void> {
  await invoke("imap_create_folder", { config, fullPath });
}

export function fetchImapMessages(config: ImapConfig, folder: string, uids: number[]): Promise<FetchMessagesResult> {
  return invoke<FetchMessagesResult>("imap_fetch_messages", { config, folder, uids });
}

export function fetchNewImapUids(config: ImapConfig, folder: string, sinceUid: number): Promise<number[]> {
  return invoke<number[]>("imap_fetch_new_uids", { config, folder, sinceUid });
}

/** Fails with "Message UID " + uid + " not found in " + folder when the message is gone. */
export function fetchImapMessageBody(config: ImapConfig, folder: string, uid: number): Promise<ImapMessage> {
  return invoke<ImapMessage>("imap_fetch_message_body", { config, folder, uid });
}

export function fetchImapFlags(config: ImapConfig, folder: string, uids: number[]): Promise<ImapMessageFlags[]> {
  return invoke<ImapMessageFlags[]>("imap_fetch_flags", { config, folder, uids });
}

/** Flag names such as "Seen" or "\\Flagged"; `add` false removes them. */
export async function setImapFlags(
  config: ImapConfig,
  folder: string,
  uids: number[],
  flags: string[],
  add: boolean,
): Promise<void> {
  await invoke("imap_set_flags", { config, folder, uids, flags, add });
}

export async function moveImapMessages(
  config: ImapConfig,
  folder: string,
  uids: number[],
  destination: string,
): Promise<void> {
  await invoke("imap_move_messages", { config, folder, uids, destination });
}

export async function deleteImapMessages(config: ImapConfig, folder: string, uids: number[]): Promise<void> {
  await invoke("imap_delete_messages", { config, folder, uids });
}

/**
 * `rawMessage` is the whole message as URL-safe base64 without "="; `flags` an IMAP flag list
 * such as "(\\Seen)". The folder is not created when it is missing.
 */
export async function appendImapMessage(
  config: ImapConfig,
  folder: string,
  rawMessage: string,
  flags?: string | null,
): Promise<void> {
  await invoke("imap_append_message", { config, folder, flags: flags ?? null, rawMessage });
}

export function getImapFolderStatus(config: ImapConfig, folder: string): Promise<ImapFolderStatus> {
  return invoke<ImapFolderStatus>("imap_get_folder_status", { config, folder });
}

/** The decoded part as standard base64 with padding. */
export function fetchImapAttachment(config: ImapConfig, folder: string, uid: number, partId: string): Promise<string> {
  return invoke<string>("imap_fetch_attachment", { config, folder, uid, partId });
}

export function fetchImapRawMessage(config: ImapConfig, folder: string, uid: number): Promise<string> {
  return invoke<string>("imap_fetch_raw_message", { config, folder, uid });
}

/** One entry per folder in request order; a folder the host could not check has none. */
export function checkImapDelta(config: ImapConfig, folders: DeltaCheckRequest[]): Promise<DeltaCheckResult[]> {
  return invoke<DeltaCheckResult[]>("imap_delta_check", { config, folders });
}

/**
 * Flags changed and UIDs gone at or below each folder's stored `last_uid`, all folders on one
 * session; a folder the host could not examine has no entry.
 */
export function fetchImapFolderChanges(config: ImapConfig, folders: FolderChangesRequest[]): Promise<FolderChanges[]> {
  return invoke<FolderChanges[]>("imap_folder_changes", { config, folders });
}

/** `sinceDate` is an IMAP date such as "5-Jan-2024"; without one every UID of the folder is answered. */
export function searchImapFolder(
  config: ImapConfig,
  folder: string,
  sinceDate?: string | null,
): Promise<SearchFolderResult> {
  return invoke<SearchFolderResult>("imap_search_folder", { config, folder, sinceDate: sinceDate ?? null });
}

// ---- SMTP

/** `rawEmail` is the whole message as URL-safe base64 without "="; the envelope comes from its headers. */
export function sendSmtpEmail(config: SmtpConfig, rawEmail: string): Promise<SmtpResult> {
  return invoke<SmtpResult>("smtp_send_email", { config, rawEmail });
}

export function testSmtpConnection(config: SmtpConfig): Promise<SmtpResult> {
  return invoke<SmtpResult>("smtp_test_connection", { config });
}
