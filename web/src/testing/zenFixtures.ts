import type { V2Message } from "../app/reading/useThreadMessages";

/** A message of an open conversation for zen's tests; `fields` override. */
export function zenMessage(id: string, fields: Partial<V2Message> = {}): V2Message {
  return {
    id,
    threadId: "t1",
    messageIdHeader: `<${id}@example.test>`,
    inReplyTo: null,
    references: [],
    from: { name: "Ada Lind", email: "ada@example.test" },
    to: [{ name: "Bo Ek", email: "bo@example.test" }],
    subject: "Plans",
    preview: "",
    bodyHtml: "<p>See you at noon</p>",
    date: Date.UTC(2026, 2, 4, 10, 30),
    attachments: [],
    authRaw: null,
    ...fields,
  };
}
