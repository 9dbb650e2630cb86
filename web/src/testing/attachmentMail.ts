/**
 * A mail from Åsa Öberg to the test account with files attached, as the IMAP peers' mailboxes
 * hold it: multipart/mixed, a short body, then each part in base64 in lines of 76 characters.
 */
import type { Buffer } from "node:buffer";

export interface MailPart {
  name: string;
  type: string;
  bytes: Buffer;
  /** Shown in the body rather than attached, under this Content-ID. */
  contentId?: string;
}

export interface MailOptions {
  /** An HTML body in place of the plain "Se bilagorna.". */
  html?: string;
}

export function mailWithAttachments(subject: string, parts: readonly MailPart[], options: MailOptions = {}): string {
  return [
    "From: Åsa Öberg <asa@example.se>",
    "To: dariv@example.test",
    `Subject: ${subject}`,
    `Message-ID: <${subject.toLowerCase()}@example.se>`,
    "Date: Mon, 1 Dec 2025 10:00:00 +0000",
    "MIME-Version: 1.0",
    'Content-Type: multipart/mixed; boundary="mix"',
    "",
    "--mix",
    options.html ? "Content-Type: text/html; charset=utf-8" : "Content-Type: text/plain; charset=utf-8",
    "",
    options.html ?? "Se bilagorna.",
    ...parts.flatMap((p) => [
      "--mix",
      `Content-Type: ${p.type}; name="${p.name}"`,
      "Content-Transfer-Encoding: base64",
      ...(p.contentId
        ? [`Content-ID: <${p.contentId}>`, `Content-Disposition: inline; filename="${p.name}"`]
        : [`Content-Disposition: attachment; filename="${p.name}"`]),
      "",
      (p.bytes.toString("base64").match(/.{1,76}/g) ?? [""]).join("\r\n"),
    ]),
    "--mix--",
    "",
  ].join("\r\n");
}
