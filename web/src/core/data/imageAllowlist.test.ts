import { describe, expect, it } from "vitest";
import { useSqliteHost } from "../../testing/harness";
import { setSetting } from "../settings/settings";
import { addAllowlistedSender, getAllowlistedSenders, remoteImagesBlocked } from "./imageAllowlist";

const host = useSqliteHost({ migrated: true });

function addAccount(id: string): void {
  const db = host().openDirect();
  db.prepare("INSERT INTO accounts (id, email, provider) VALUES (?, ?, 'imap')").run(id, `${id}@example.org`);
  db.close();
}

function rows(): Array<{ account_id: string; sender_address: string }> {
  const db = host().openDirect();
  const all = db.prepare("SELECT account_id, sender_address FROM image_allowlist ORDER BY account_id, sender_address").all();
  db.close();
  return all as Array<{ account_id: string; sender_address: string }>;
}

describe("image allow-list", () => {
  it("stores a sender once per account, normalised, however often and however spelt it is added", async () => {
    addAccount("a1");
    addAccount("a2");
    await addAllowlistedSender("a1", " News@Shop.Example ");
    await addAllowlistedSender("a1", "news@shop.example");
    await addAllowlistedSender("a2", "news@shop.example");
    expect(rows()).toEqual([
      { account_id: "a1", sender_address: "news@shop.example" },
      { account_id: "a2", sender_address: "news@shop.example" },
    ]);
  });

  it("answers the account's allow-listed addresses among those asked, in stored form", async () => {
    addAccount("a1");
    addAccount("a2");
    await addAllowlistedSender("a1", "one@x.example");
    await addAllowlistedSender("a2", "two@x.example");
    const found = await getAllowlistedSenders("a1", ["ONE@x.example", "two@x.example", "three@x.example"]);
    expect([...found]).toEqual(["one@x.example"]);
  });

  it("asks nothing for no addresses", async () => {
    const before = host().calls.length;
    expect((await getAllowlistedSenders("a1", [])).size).toBe(0);
    expect(host().calls.length).toBe(before);
  });

  it.each([
    ["seeded", undefined, true],
    ["false", "false", false],
    ["true", "true", true],
    ["any other text", "FALSE", true],
  ])("holds remote content back when the setting is %s", async (_name, value, blocked) => {
    if (value !== undefined) await setSetting("block_remote_images", value);
    expect(await remoteImagesBlocked()).toBe(blocked);
  });

  it("holds remote content back when the setting is missing", async () => {
    const db = host().openDirect();
    db.prepare("DELETE FROM settings WHERE key = 'block_remote_images'").run();
    db.close();
    expect(await remoteImagesBlocked()).toBe(true);
  });
});
