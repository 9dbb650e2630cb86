import { describe, expect, it } from "vitest";
import { batchExecute } from "../../core/db/batchExecute";
import { getDb } from "../../core/db/database";
import { useSqliteHost } from "../../testing/harness";
import { composeAttachmentFromFile } from "./attachmentFiles";
import {
  draftAttachments,
  newAttachmentId,
  restoredAttachments,
  type ComposeDraftPayload,
} from "./composeRecords";

const PAYLOAD: ComposeDraftPayload = {
  to: [{ name: "Åsa Öberg", email: "asa@example.se" }],
  cc: [{ name: "bo@example.se", email: "bo@example.se" }],
  bcc: [],
  showCc: true,
  showBcc: false,
  // Typed blanks are the user's and survive the round trip.
  subject: "  Offert \u2014 vecka 51 ",
  bodyHtml: '<p>Hej <strong>Åsa</strong>,</p><p>&lt;se bilagor&gt; &amp; "svar"</p>',
  attachments: [
    { name: "offert.pdf", mime: "application/pdf", size: 5, base64: "JVBERi0=" },
    { name: "bild.png", mime: "image/png", size: 3, base64: "iVBO" },
    { name: "noter", mime: "", size: 0, base64: "" },
  ],
};

describe("a stored draft", () => {
  useSqliteHost({ migrated: true });

  it("comes back from its row field by field, with its attachments restored in order", async () => {
    await batchExecute([
      {
        sql: "INSERT INTO compose_drafts (id, account_id, payload, updated_at) VALUES ($1, $2, $3, $4)",
        params: ["d-1", "acc-1", JSON.stringify(PAYLOAD), 1_765_000_000],
      },
    ]);
    const rows = await (await getDb()).select<{ payload: string }>("SELECT payload FROM compose_drafts WHERE id = $1", ["d-1"]);
    const stored = JSON.parse(rows[0]!.payload) as ComposeDraftPayload;
    expect(Object.keys(stored)).toEqual(["to", "cc", "bcc", "showCc", "showBcc", "subject", "bodyHtml", "attachments"]);
    for (const key of Object.keys(PAYLOAD) as Array<keyof ComposeDraftPayload>) expect(stored[key]).toEqual(PAYLOAD[key]);

    const restored = restoredAttachments(stored.attachments);
    expect(restored).toEqual([
      { id: "restored-0", filename: "offert.pdf", mimeType: "application/pdf", size: 5, contentBase64: "JVBERi0=" },
      { id: "restored-1", filename: "bild.png", mimeType: "image/png", size: 3, contentBase64: "iVBO" },
      { id: "restored-2", filename: "noter", mimeType: "application/octet-stream", size: 0, contentBase64: "" },
    ]);
    // Stored again, a restored draft keeps what it had, the unknown type now named.
    expect(draftAttachments(restored)).toEqual([
      ...PAYLOAD.attachments.slice(0, 2),
      { name: "noter", mime: "application/octet-stream", size: 0, base64: "" },
    ]);
  });
});

describe("a file added to a composer", () => {
  it.each([
    ["without a type", "", "application/octet-stream"],
    ["with its type", "text/plain", "text/plain"],
  ])("%s becomes an attachment of its bytes in standard base64", async (_, type, mimeType) => {
    // Bytes whose base64 holds "+" and "/": the URL-safe alphabet must not slip in.
    const file = new File([new Uint8Array([0xfb, 0xff, 0xbf, 0x41])], "data.bin", { type });
    const before = Date.now();
    const attachment = await composeAttachmentFromFile(file);
    expect(attachment).toMatchObject({ filename: "data.bin", mimeType, size: 4, contentBase64: "+/+/QQ==" });
    const [, ms] = /^att-(\d+)-[0-9a-z]{6}$/.exec(attachment.id) ?? [];
    expect(Number(ms)).toBeGreaterThanOrEqual(before);
    expect(Number(ms)).toBeLessThanOrEqual(Date.now());
  });

  it("gets an id of its own, under the composer's prefix", () => {
    const ids = new Set(Array.from({ length: 50 }, () => newAttachmentId("att", 1_700_000_000_000)));
    expect(ids.size).toBe(50);
    expect(newAttachmentId("reply", 42)).toMatch(/^reply-42-[0-9a-z]{6}$/);
  });
});
