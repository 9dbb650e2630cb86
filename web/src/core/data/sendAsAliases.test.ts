import { describe, expect, it } from "vitest";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { batchExecute } from "../db/batchExecute";
import { getSendAsAliases, pickReplyAlias, setDefaultSendAsAlias, toSendAsAlias, type SendAsAlias } from "./sendAsAliases";

const host = useSqliteHost({ migrated: true });
captureConsole();

async function insertAliases(rows: Array<[id: string, accountId: string, email: string, primary: number, isDefault: number]>): Promise<void> {
  await batchExecute(
    rows.map(([id, accountId, email, primary, isDefault]) => ({
      sql: "INSERT INTO send_as_aliases (id, account_id, email, is_primary, is_default) VALUES ($1, $2, $3, $4, $5)",
      params: [id, accountId, email, primary, isDefault],
    })),
  );
}

const defaultsOf = async (accountId: string) => (await getSendAsAliases(accountId)).filter((a) => a.is_default === 1).map((a) => a.id);

describe("send-as identity data", () => {
  it("lists the primary identity first, then by address, and picks the default for a new mail", async () => {
    await insertAliases([
      ["zed", "a1", "zed@x.se", 0, 0],
      ["dflt", "a1", "alias@x.se", 0, 1],
      ["prim", "a1", "me@x.se", 1, 0],
      ["else", "a2", "aa@y.se", 0, 0],
    ]);
    const rows = await getSendAsAliases("a1");
    expect(rows.map((r) => r.id)).toEqual(["prim", "dflt", "zed"]);
    expect(pickReplyAlias(rows.map(toSendAsAlias), "", "")?.id).toBe("dflt");
  });

  it("turns a row into a record with the column defaults and exact flags", async () => {
    await batchExecute([
      {
        sql: `INSERT INTO send_as_aliases (id, account_id, email, display_name, reply_to_address, signature_id, is_primary)
              VALUES ($1, $2, $3, $4, $5, $6, $7)`,
        params: ["x", "a1", "me@x.se", "Me", "reply@x.se", "sig-1", 2],
      },
      { sql: "INSERT INTO send_as_aliases (id, account_id, email) VALUES ($1, $2, $3)", params: ["y", "a1", "y@x.se"] },
    ]);
    expect((await getSendAsAliases("a1")).map(toSendAsAlias)).toEqual([
      { id: "x", accountId: "a1", email: "me@x.se", displayName: "Me", replyToAddress: "reply@x.se", signatureId: "sig-1", isPrimary: false, isDefault: false, treatAsAlias: true, verificationStatus: "accepted" },
      { id: "y", accountId: "a1", email: "y@x.se", displayName: null, replyToAddress: null, signatureId: null, isPrimary: false, isDefault: false, treatAsAlias: true, verificationStatus: "accepted" },
    ]);
  });

  it("moves the default in one batch, and an alias of another account leaves none", async () => {
    await insertAliases([
      ["p", "a1", "me@x.se", 1, 1],
      ["w", "a1", "work@x.se", 0, 1],
      ["o", "a2", "other@y.se", 0, 1],
    ]);
    const before = host().count("db_execute_batch");
    await setDefaultSendAsAlias("a1", "w");
    expect(host().count("db_execute_batch")).toBe(before + 1);
    expect(await defaultsOf("a1")).toEqual(["w"]);

    await setDefaultSendAsAlias("a1", "o");
    expect(await defaultsOf("a1")).toEqual([]);
    expect(await defaultsOf("a2")).toEqual(["o"]);
  });
});

describe("pickReplyAlias", () => {
  const alias = (id: string, email: string, flags: { primary?: boolean; isDefault?: boolean } = {}): SendAsAlias => ({
    id,
    accountId: "a1",
    email,
    displayName: null,
    replyToAddress: null,
    signatureId: null,
    isPrimary: flags.primary ?? false,
    isDefault: flags.isDefault ?? false,
    treatAsAlias: true,
    verificationStatus: "accepted",
  });
  const primary = alias("primary", "me@x.se", { primary: true });
  const work = alias("work", "Work@X.se");
  const dflt = alias("default", "team@x.se", { isDefault: true });
  const plain = alias("plain", "plain@x.se");

  it.each<[string, SendAsAlias[], string, string, string | null]>([
    ["nothing to choose from", [], "me@x.se", "", null],
    ["the addressed identity in other case, ahead of the default", [primary, dflt, work], "someone@z.se, WORK@x.SE", "", "work"],
    ["an identity in Cc", [primary, dflt, work], "someone@z.se", " , work@x.se ,", "work"],
    ["the first addressed one in list order, not in To order", [dflt, work, primary], "me@x.se, work@x.se", "", "work"],
    ["the default when an entry carries a display name", [primary, dflt, work], '"Work" <work@x.se>', "", "default"],
    ["the default when nobody is addressed", [primary, work, dflt], "", "", "default"],
    ["the primary without a default", [work, primary], "someone@z.se", "", "primary"],
    ["the first without a default or primary", [plain, work], "someone@z.se", "", "plain"],
  ])("%s", (_label, aliases, to, cc, expected) => {
    expect(pickReplyAlias(aliases, to, cc)?.id ?? null).toBe(expected);
  });
});
