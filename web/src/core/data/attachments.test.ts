import { beforeEach, describe, expect, it } from "vitest";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { withTransaction } from "../db/database";
import {
  getAttachmentSenders,
  getAttachmentsForAccount,
  getAttachmentsForMessage,
  getAttachmentsForMessages,
  upsertAttachment,
  type AttachmentUpsert,
} from "./attachments";

const host = useSqliteHost({ migrated: true });
captureConsole();

const pdf: AttachmentUpsert = {
  id: "att-1",
  messageId: "m1",
  accountId: "a1",
  filename: "report.pdf",
  mimeType: "application/pdf",
  size: 1200,
  gmailAttachmentId: "2",
  contentId: null,
  isInline: false,
};

// Messages of account a1 (m1 oldest … m3 newest) and one of another account.
const MESSAGES: Array<[string, string, string | null, string | null, number]> = [
  ["m1", "a1", "ann@x.se", "Ann", 1_000],
  ["m2", "a1", "bob@y.se", "Bob", 2_000],
  ["m3", "a1", "ann@x.se", "Ann", 3_000],
  ["m4", "a1", null, null, 4_000],
  ["m9", "a2", "ann@x.se", "Ann", 9_000],
];

function seedMessages(): void {
  const direct = host().openDirect();
  const insert = direct.prepare(
    "INSERT INTO messages (id, account_id, thread_id, from_address, from_name, subject, date) VALUES (?, ?, ?, ?, ?, ?, ?)",
  );
  for (const [id, account, from, name, date] of MESSAGES) insert.run(id, account, `t-${id}`, from, name, `Subject ${id}`, date);
  direct.close();
}

const att = (id: string, messageId: string, filename: string | null, extra: Partial<AttachmentUpsert> = {}): AttachmentUpsert => ({
  ...pdf,
  id,
  messageId,
  filename,
  ...extra,
});

describe("attachment data", () => {
  beforeEach(seedMessages);

  it("re-upserts an attachment without touching its owner, its part id or its cached copy", async () => {
    await upsertAttachment(pdf);
    const direct = host().openDirect();
    direct
      .prepare("UPDATE attachments SET local_path = 'attachment_cache/att-1', cached_at = 77, cache_size = 1200, imap_part_id = '1.2' WHERE id = 'att-1'")
      .run();
    direct.close();

    await upsertAttachment({
      ...pdf,
      messageId: "m2",
      accountId: "a2",
      filename: "report-v2.pdf",
      mimeType: "application/octet-stream",
      size: 1500,
      gmailAttachmentId: "3",
      contentId: "<c1>",
      isInline: true,
    });
    expect(await getAttachmentsForMessage("a1", "m1")).toEqual([
      {
        id: "att-1",
        message_id: "m1",
        account_id: "a1",
        filename: "report-v2.pdf",
        mime_type: "application/octet-stream",
        size: 1500,
        gmail_attachment_id: "3",
        content_id: "<c1>",
        is_inline: 1,
        local_path: "attachment_cache/att-1",
        cached_at: 77,
        cache_size: 1200,
        imap_part_id: "1.2",
      },
    ]);
  });

  it("leaves unnamed parts out of the library and the sender list, but not out of their message", async () => {
    await upsertAttachment(att("named", "m1", "a.pdf"));
    await upsertAttachment(att("empty", "m1", ""));
    await upsertAttachment(att("null", "m1", null));
    await upsertAttachment(att("inline", "m1", "logo.png", { isInline: true, contentId: "<logo>" }));

    expect((await getAttachmentsForAccount("a1")).map((a) => a.id).sort()).toEqual(["inline", "named"]);
    expect(await getAttachmentSenders("a1")).toEqual([{ from_address: "ann@x.se", from_name: "Ann", count: 2 }]);
    expect((await getAttachmentsForMessage("a1", "m1")).map((a) => a.id)).toEqual(["null", "empty", "named", "inline"]);
  });

  it("lists the library newest message first with the message's context, a page at a time", async () => {
    await upsertAttachment(att("x1", "m1", "one.txt"));
    await upsertAttachment(att("x2", "m2", "two.txt"));
    await upsertAttachment(att("x3", "m3", "three.txt"));
    await upsertAttachment(att("x9", "m9", "other-account.txt", { accountId: "a2" }));
    // An attachment whose message is not stored has no context to show.
    await upsertAttachment(att("orphan", "m-missing", "orphan.txt"));

    const all = await getAttachmentsForAccount("a1");
    expect(all.map((a) => a.id)).toEqual(["x3", "x2", "x1"]);
    expect(all[1]).toMatchObject({ from_address: "bob@y.se", from_name: "Bob", date: 2_000, subject: "Subject m2", thread_id: "t-m2" });
    expect((await getAttachmentsForAccount("a1", 1, 1)).map((a) => a.id)).toEqual(["x2"]);
  });

  it("counts the senders of named attachments, most first, leaving out messages without a sender", async () => {
    await upsertAttachment(att("b1", "m2", "b1.txt"));
    await upsertAttachment(att("a1", "m1", "a1.txt"));
    await upsertAttachment(att("a2", "m3", "a2.txt"));
    await upsertAttachment(att("a3", "m3", "a3.txt"));
    await upsertAttachment(att("n1", "m4", "nobody.txt"));
    await upsertAttachment(att("o1", "m9", "other.txt", { accountId: "a2" }));

    expect(await getAttachmentSenders("a1")).toEqual([
      { from_address: "ann@x.se", from_name: "Ann", count: 3 },
      { from_address: "bob@y.se", from_name: "Bob", count: 1 },
    ]);
  });

  it("groups the attachments of many messages by message, each list by file name", async () => {
    await upsertAttachment(att("m1-b", "m1", "b.txt"));
    await upsertAttachment(att("m1-a", "m1", "a.txt"));
    await upsertAttachment(att("m3-c", "m3", "c.txt"));
    await upsertAttachment(att("m9-a", "m9", "a.txt", { accountId: "a2" }));
    // Enough ids to need more than one read; the messages with attachments sit in different reads.
    const filler = Array.from({ length: 700 }, (_, i) => `none-${i}`);
    const ids = ["m1", ...filler, "m3", "m1", "m9", "m2"];

    const map = await getAttachmentsForMessages("a1", ids);
    expect([...map.keys()].sort()).toEqual(["m1", "m3"]);
    expect(map.get("m1")?.map((a) => a.id)).toEqual(["m1-a", "m1-b"]);
    expect(map.get("m3")?.map((a) => a.id)).toEqual(["m3-c"]);
  });

  it("answers an empty id list with an empty map and no query", async () => {
    const before = host().calls.length;
    expect((await getAttachmentsForMessages("a1", [])).size).toBe(0);
    expect(host().calls.length).toBe(before);
  });

  it("joins the caller's transaction", async () => {
    const before = host().count("db_execute_batch");
    await withTransaction(async (db) => {
      await upsertAttachment(att("t1", "m1", "one.txt"), db);
      await upsertAttachment(att("t2", "m1", "two.txt"), db);
    });
    expect(host().count("db_execute_batch") - before).toBe(1);
    expect(await getAttachmentsForMessage("a1", "m1")).toHaveLength(2);
  });
});
