import type { Clock } from "../clock";

/** What a message is built from: the composers', the draft autosave's and the scheduled send's record. */
export interface RawEmailInput {
  /** A display name with an address in angle brackets, or a bare address. */
  from: string;
  /** Always written, also when empty. */
  to: string[];
  cc?: string[];
  bcc?: string[];
  subject: string;
  htmlBody: string;
  inReplyTo?: string;
  references?: string;
  attachments?: RawEmailAttachment[];
  /** Passed along by some callers with their compose record; the message does not use it. */
  threadId?: string;
}

export interface RawEmailAttachment {
  filename: string;
  mimeType: string;
  /** Standard base64. */
  content: string;
  inline?: boolean;
  contentId?: string;
}

/**
 * Where a message's time and randomness come from: the Date header, the Message-ID, the boundaries and
 * the content ids of pasted images all read them. Tests pass fixed ones to get the same bytes each run.
 */
export interface MimeEnvironment extends Clock {
  /** A number in [0, 1). */
  random(): number;
}
