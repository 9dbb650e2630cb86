import type { ComposerFields, OpenComposerOptions } from "../../stores/composerStore";

/** Standard base64 of the text's UTF-8 bytes. */
export function utf8Base64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  // In pieces: spreading a large body into one call would overflow the argument limit.
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

/** The text of standard base64 UTF-8; throws on bad base64 and on bytes that are not UTF-8. */
export function utf8FromBase64(base64: string): string {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
}

type PopOutFields = Pick<ComposerFields, "mode" | "to" | "cc" | "bcc" | "subject" | "threadId" | "inReplyToMessageId" | "draftId" | "fromEmail">;

/**
 * "index.html?compose=true&mode=…", each further key only when it has a value. `accountId` names
 * the account the composer was writing for, so that the new window sends through the same one.
 */
export function composeWindowUrl(fields: PopOutFields, editorHtml: string, accountId: string | null = null): string {
  const query = new URLSearchParams({ compose: "true", mode: fields.mode });
  const put = (key: string, value: string | null) => {
    if (value) query.set(key, value);
  };
  put("to", fields.to.join(","));
  put("cc", fields.cc.join(","));
  put("bcc", fields.bcc.join(","));
  put("subject", fields.subject);
  put("threadId", fields.threadId);
  put("inReplyToMessageId", fields.inReplyToMessageId);
  put("draftId", fields.draftId);
  put("fromEmail", fields.fromEmail);
  put("body", editorHtml === "" ? null : utf8Base64(editorHtml));
  put("accountId", accountId);
  return `index.html?${query.toString()}`;
}

const MODES = new Set(["new", "reply", "replyAll", "forward"]);

/**
 * What a pop-out compose window opens its composer with, read from its address's query; null when
 * the address is no compose window's. The body that does not decode is left out, not guessed at.
 */
export function readComposeWindowQuery(
  search: string,
): { options: OpenComposerOptions; fromEmail: string | null; accountId: string | null } | null {
  const query = new URLSearchParams(search);
  // Only the key's presence counts, as in the choice of the window's root.
  if (!query.has("compose")) return null;
  const list = (key: string) => (query.get(key) ?? "").split(",").filter((entry) => entry !== "");
  const mode = query.get("mode") ?? "new";
  let bodyHtml = "";
  try {
    bodyHtml = query.get("body") ? utf8FromBase64(query.get("body")!) : "";
  } catch {
    bodyHtml = "";
  }
  return {
    options: {
      mode: MODES.has(mode) ? (mode as OpenComposerOptions["mode"]) : "new",
      to: list("to"),
      cc: list("cc"),
      bcc: list("bcc"),
      subject: query.get("subject") ?? "",
      bodyHtml,
      threadId: query.get("threadId"),
      inReplyToMessageId: query.get("inReplyToMessageId"),
      draftId: query.get("draftId"),
    },
    fromEmail: query.get("fromEmail") || null,
    accountId: query.get("accountId") || null,
  };
}
