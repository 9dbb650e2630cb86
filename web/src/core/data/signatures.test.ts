import { describe, expect, it } from "vitest";
import { setBridgeForTests } from "../../host";
import { migratedHostd } from "../../testing/dbPeers";
import { hostdPath } from "../../testing/hostdBridge";
import { captureConsole, newWindow, useSqliteHost } from "../../testing/harness";
import { batchExecute } from "../db/batchExecute";
import { prewarmForTests } from "../db/database";
import { getSendAsAliases, setDefaultSendAsAlias } from "./sendAsAliases";
import {
  deleteSignature,
  getActiveSignatures,
  getAutoInsertSignature,
  getDefaultSignature,
  getSignaturesForAccount,
  insertSignature,
  updateSignature,
  type ComposeMode,
  type SignatureAutoInsert,
} from "./signatures";

const host = useSqliteHost({ migrated: true });
captureConsole();

async function exec(sql: string, params: unknown[] = []): Promise<void> {
  await batchExecute([{ sql, params }]);
}

const defaultsOf = async (accountId: string) =>
  (await getSignaturesForAccount(accountId)).filter((s) => s.is_default === 1).map((s) => s.name);

const sig = (accountId: string, name: string, isDefault = false, autoInsert?: SignatureAutoInsert) =>
  insertSignature({ accountId, name, bodyHtml: `<p>${name}</p>`, isDefault, autoInsert });

describe("signature data", () => {
  it("inserts with the column defaults and lists by sort order, then creation time", async () => {
    const id = await sig("a1", "Plain");
    const [row] = await getSignaturesForAccount("a1");
    expect(row).toMatchObject({ id, account_id: "a1", name: "Plain", body_html: "<p>Plain</p>", is_default: 0, is_active: 1, auto_insert: "all", sort_order: 0 });
    expect(Math.abs((row?.created_at ?? 0) - Date.now() / 1000)).toBeLessThan(60);

    for (const [name, order, created, active] of [
      ["late", 0, 300, 1],
      ["first", -1, 900, 1],
      ["early", 0, 100, 0],
    ] as const) {
      const sid = await sig("a1", name);
      await exec("UPDATE signatures SET sort_order = $1, created_at = $2, is_active = $3 WHERE id = $4", [order, created, active, sid]);
    }
    await exec("UPDATE signatures SET created_at = 200 WHERE id = $1", [id]);
    await sig("a2", "Elsewhere");

    expect((await getSignaturesForAccount("a1")).map((s) => s.name)).toEqual(["first", "early", "Plain", "late"]);
    expect((await getActiveSignatures("a1")).map((s) => s.name)).toEqual(["first", "Plain", "late"]);

    await deleteSignature(id);
    expect((await getSignaturesForAccount("a1")).map((s) => s.name)).toEqual(["first", "early", "late"]);
  });

  it("keeps at most one default per account, each change in one host batch", async () => {
    const first = await sig("a1", "First", true);
    await sig("a2", "Other account", true);
    const batches = () => host().count("db_execute_batch");

    let before = batches();
    const second = await sig("a1", "Second", true);
    expect(batches()).toBe(before + 1);
    expect(await defaultsOf("a1")).toEqual(["Second"]);
    expect(await defaultsOf("a2")).toEqual(["Other account"]);

    before = batches();
    await updateSignature(first, { isDefault: true });
    expect(batches()).toBe(before + 1);
    expect(await defaultsOf("a1")).toEqual(["First"]);

    // Unsetting the flag of a signature that is not the default leaves the default alone.
    await updateSignature(second, { isDefault: false });
    expect(await defaultsOf("a1")).toEqual(["First"]);
    await updateSignature(first, { isDefault: false });
    expect(await defaultsOf("a1")).toEqual([]);
  });

  it("leaves the old default in place when the write of a new one fails", async () => {
    const kept = await sig("a1", "Kept", true);
    const other = await sig("a1", "Other");
    const nullName = null as unknown as string;

    await expect(insertSignature({ accountId: "a1", name: nullName, bodyHtml: "x", isDefault: true })).rejects.toMatch(
      /NOT NULL constraint failed: signatures.name/,
    );
    await expect(updateSignature(other, { name: nullName, isDefault: true })).rejects.toMatch(/NOT NULL constraint failed/);

    expect(await defaultsOf("a1")).toEqual(["Kept"]);
    expect((await getDefaultSignature("a1"))?.id).toBe(kept);
  });

  it("changes nothing when making an unknown signature the default", async () => {
    await sig("a1", "Default", true);
    await sig("a1", "Other");
    const before = await getSignaturesForAccount("a1");
    await updateSignature("missing", { isDefault: true, name: "Ghost" });
    expect(await getSignaturesForAccount("a1")).toEqual(before);
  });

  it("updates the given fields only, in a fixed column order, and sends nothing without fields", async () => {
    const id = await sig("a1", "Old", false, "new");
    const calls = () => host().calls.length;

    let before = calls();
    await updateSignature(id, {});
    expect(calls()).toBe(before);

    await updateSignature(id, { bodyHtml: "<p>New body</p>" });
    expect(await getSignaturesForAccount("a1")).toMatchObject([{ name: "Old", body_html: "<p>New body</p>", is_default: 0, is_active: 1, auto_insert: "new" }]);

    before = calls();
    await updateSignature(id, { autoInsert: "off", isActive: false, isDefault: true, bodyHtml: "<p>B</p>", name: "New" });
    const sent = host().calls.slice(before).find((c) => c.name === "db_execute_batch")?.args.statements as Array<{ sql: string }>;
    expect(sent.map((s) => s.sql)).toEqual([
      "UPDATE signatures SET is_default = 0 WHERE account_id = $1",
      "UPDATE signatures SET name = $1, body_html = $2, is_default = $3, is_active = $4, auto_insert = $5 WHERE id = $6",
    ]);
    expect(await getSignaturesForAccount("a1")).toMatchObject([{ name: "New", body_html: "<p>B</p>", is_default: 1, is_active: 0, auto_insert: "off" }]);
  });

  type Case = [rule: SignatureAutoInsert, active: boolean, expected: Record<ComposeMode, boolean>];
  it.each<Case>([
    ["all", true, { new: true, reply: true, forward: true }],
    ["new", true, { new: true, reply: false, forward: false }],
    ["off", true, { new: false, reply: false, forward: false }],
    ["all", false, { new: false, reply: false, forward: false }],
  ])("a default with rule %s (active %s) is inserted by itself into %j", async (rule, active, expected) => {
    const id = await sig("a1", "Default", true, rule);
    await sig("a1", "Active non-default", false, "all");
    if (!active) await updateSignature(id, { isActive: false });

    expect((await getDefaultSignature("a1"))?.id ?? null).toBe(active ? id : null);
    const got: Record<string, boolean> = {};
    for (const mode of ["new", "reply", "forward"] as const) {
      const auto = await getAutoInsertSignature("a1", mode);
      got[mode] = auto !== null;
      if (auto) expect(auto.id).toBe(id);
    }
    expect(got).toEqual(expected);
  });

  it("inserts nothing by itself for an account without a default", async () => {
    await sig("a1", "Not default");
    expect(await getDefaultSignature("a1")).toBeNull();
    expect(await getAutoInsertSignature("a1", "new")).toBeNull();
  });
});

const hostd = hostdPath();

describe("default switching through dariv-hostd", () => {
  it.skipIf(!hostd)("moves the signature and send-as defaults with the real host's batch contract", async () => {
    const real = await migratedHostd(hostd);
    setBridgeForTests(real.bridge);
    newWindow();
    try {
      await exec("INSERT INTO accounts (id, email) VALUES ('a1', 'me@x.se')");
      await exec(
        `INSERT INTO send_as_aliases (id, account_id, email, is_primary, is_default)
         VALUES ('p', 'a1', 'me@x.se', 1, 1), ('w', 'a1', 'work@x.se', 0, 0)`,
      );
      const first = await sig("a1", "First", true);
      await sig("a1", "Second", true);
      await updateSignature(first, { name: "First again", isDefault: true, autoInsert: "new" });
      await setDefaultSendAsAlias("a1", "w");

      expect(await defaultsOf("a1")).toEqual(["First again"]);
      expect(await getAutoInsertSignature("a1", "reply")).toBeNull();
      expect((await getSendAsAliases("a1")).filter((a) => a.is_default === 1).map((a) => a.id)).toEqual(["w"]);
    } finally {
      await prewarmForTests();
      await real.close();
    }
  });
});
