/**
 * Reads a sent message back with Python's own MIME parser, so what a test checks is what an
 * independent reader makes of the bytes, not what our builder meant to write.
 */
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";

export interface SentAttachment {
  filename: string;
  contentType: string;
  inline: boolean;
  contentId: string | null;
  size: number;
  /** Hex SHA-256 of the decoded bytes. */
  sha256: string;
}

export interface SentMessage {
  /** Header names in lower case; values unfolded and decoded. */
  headers: Record<string, string[]>;
  html: string | null;
  text: string | null;
  attachments: SentAttachment[];
}

const READER = String.raw`
import sys, json, hashlib
from email import message_from_bytes, policy
msg = message_from_bytes(sys.stdin.buffer.read(), policy=policy.default)
headers = {}
for name, value in msg.items():
    headers.setdefault(name.lower(), []).append(str(value))
html = text = None
attachments = []
for part in msg.walk():
    if part.is_multipart():
        continue
    disposition = part.get_content_disposition()
    ctype = part.get_content_type()
    if disposition in ("attachment", "inline") and (part.get_filename() or part.get("Content-ID")):
        data = part.get_payload(decode=True) or b""
        cid = part.get("Content-ID")
        attachments.append({"filename": part.get_filename() or "", "contentType": ctype,
            "inline": disposition == "inline", "contentId": cid.strip("<>") if cid else None,
            "size": len(data), "sha256": hashlib.sha256(data).hexdigest()})
    elif ctype == "text/html" and html is None:
        html = part.get_content()
    elif ctype == "text/plain" and text is None:
        text = part.get_content()
print(json.dumps({"headers": headers, "html": html, "text": text, "attachments": attachments}))
`;

export function readSentMessage(bytes: Buffer): SentMessage {
  const out = execFileSync("python3", ["-c", READER], { input: bytes, maxBuffer: 64 * 1024 * 1024 });
  return JSON.parse(out.toString("utf8")) as SentMessage;
}

/** The message `buildRawEmail` produced, from its URL-safe base64. */
export const readRawEmail = (rawBase64Url: string): SentMessage => readSentMessage(Buffer.from(rawBase64Url, "base64url"));

export const sha256Of = (bytes: Buffer): string => createHash("sha256").update(bytes).digest("hex");
