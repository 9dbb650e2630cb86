// The records that cross the bridge with the host's IMAP and SMTP commands, field for field as the
// host writes them: snake_case keys, every key present, null where a value is absent.

/** Connection settings sent as `config` with every IMAP command; built from an account row. */
export interface ImapConfig {
  host: string;
  /** 0–65535; the host refuses anything else before it connects. */
  port: number;
  security: "tls" | "starttls" | "none";
  username: string;
  /** The OAuth access token when `auth_method` is "oauth2". */
  password: string;
  auth_method: "password" | "oauth2";
  accept_invalid_certs: boolean;
}

/** The SMTP commands take the same seven keys under the same rules. */
export type SmtpConfig = ImapConfig;

export interface ImapFolder {
  /** Display path, decoded from the server's modified UTF-7. */
  path: string;
  /** The server's own name: the only form any `folder` argument accepts. */
  raw_path: string;
  name: string;
  delimiter: string;
  /** Such as "\\Sent"; the host fills it from well-known names when the server marks nothing. */
  special_use: string | null;
  exists: number;
  unseen: number;
}

export interface ImapFolderStatus {
  uidvalidity: number;
  uidnext: number;
  exists: number;
  /** A count from STATUS, but the first unseen sequence number after a SELECT. */
  unseen: number;
  highest_modseq: number | null;
}

export interface ImapAttachment {
  part_id: string;
  filename: string;
  mime_type: string;
  size: number;
  content_id: string | null;
  is_inline: boolean;
}

export interface ImapMessage {
  uid: number;
  /** The `folder` argument of the call that fetched it. */
  folder: string;
  /** Without angle brackets. */
  message_id: string | null;
  in_reply_to: string | null;
  references: string | null;
  from_address: string | null;
  from_name: string | null;
  to_addresses: string | null;
  cc_addresses: string | null;
  bcc_addresses: string | null;
  reply_to: string | null;
  subject: string | null;
  /** Unix seconds from the Date header; 0 when it cannot be read. */
  date: number;
  is_read: boolean;
  is_starred: boolean;
  is_draft: boolean;
  body_html: string | null;
  body_text: string | null;
  snippet: string | null;
  raw_size: number;
  list_unsubscribe: string | null;
  list_unsubscribe_post: string | null;
  auth_results: string | null;
  attachments: ImapAttachment[];
}

export interface ImapMessageFlags {
  uid: number;
  is_read: boolean;
  is_starred: boolean;
}

export interface SearchFolderResult {
  /** In no promised order. */
  uids: number[];
  folder_status: ImapFolderStatus;
}

export interface FetchMessagesResult {
  /** One per UID still present, possibly fewer than asked, in no promised order. */
  messages: ImapMessage[];
  folder_status: ImapFolderStatus;
}

export interface DeltaCheckRequest {
  folder: string;
  last_uid: number;
  /** 0 when none is stored yet. */
  uidvalidity: number;
}

export interface DeltaCheckResult {
  folder: string;
  uidvalidity: number;
  /** Ascending, all above the request's `last_uid`; empty when `uidvalidity_changed`. */
  new_uids: number[];
  uidvalidity_changed: boolean;
}

export interface FolderChangesRequest {
  folder: string;
  /** 0 when none is stored yet. */
  uidvalidity: number;
  last_uid: number;
  /** The modification sequence read up to; 0 when none is stored yet. */
  modseq: number;
  /** Whether to list the UIDs still present when the server cannot name the vanished ones. */
  present: boolean;
}

export interface FolderChanges {
  folder: string;
  uidvalidity: number;
  uidvalidity_changed: boolean;
  /** 0 when the server keeps no modification sequences for the folder. */
  highest_modseq: number;
  /** Flags of the messages changed since the request's modseq (all when it was 0); null without modseqs. */
  changed: ImapMessageFlags[] | null;
  /** UIDs expunged since the request's modseq, as the server names them. */
  vanished: number[] | null;
  /** UIDs at or below `last_uid` still in the folder, ascending. */
  present: number[] | null;
}

export interface SmtpResult {
  success: boolean;
  message: string;
}
