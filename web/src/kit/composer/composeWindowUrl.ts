import type { ComposerFields } from "../../stores/composerStore";

/** Standard base64 of the text's UTF-8 bytes. */
export function utf8Base64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  // In pieces: spreading a large body into one call would overflow the argument limit.
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export function utf8FromBase64(base64: string): string {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return new TextDecoder().decode(bytes);
}

type PopOutFields = Pick<ComposerFields, "mode" | "to" | "cc" | "bcc" | "subject" | "threadId" | "inReplyToMessageId" | "draftId" | "fromEmail">;

/** "index.html?compose=true&mode=…", each further key only when it has a value. */
export function composeWindowUrl(fields: PopOutFields, editorHtml: string): string {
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
  return `index.html?${query.toString()}`;
}
