import { describe, expect, it } from "vitest";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { withTransaction } from "../db/database";
import {
  deleteLabel,
  getLabel,
  getLabelImapPath,
  getLabelsForAccount,
  isHiddenLabelId,
  updateLabelSortOrder,
  upsertLabel,
  type DbLabel,
  type LabelUpsert,
} from "./labels";

const host = useSqliteHost({ migrated: true });
captureConsole();

const folder: LabelUpsert = {
  id: "folder-1",
  accountId: "a1",
  name: "Projects",
  type: "user",
  colorBg: "#434343",
  colorFg: "#ffffff",
  imapFolderPath: "INBOX.Projects",
  imapSpecialUse: "\\Archive",
  parentRemoteId: "parent-1",
};

async function rowOf(id: string, accountId = "a1"): Promise<DbLabel | undefined> {
  return (await getLabel(accountId, id)) ?? undefined;
}

describe("label data", () => {
  it("lists an account's labels by sort order, then by name", async () => {
    await upsertLabel({ id: "z", accountId: "a1", name: "Zeta", type: "user" });
    await upsertLabel({ id: "b", accountId: "a1", name: "Beta", type: "user" });
    await upsertLabel({ id: "a", accountId: "a1", name: "Alpha", type: "user" });
    await upsertLabel({ id: "other", accountId: "a2", name: "Other", type: "user" });
    await updateLabelSortOrder("a1", [{ id: "z", sortOrder: -1 }]);

    const rows = await getLabelsForAccount("a1");
    expect(rows.map((r) => r.id)).toEqual(["z", "a", "b"]);
  });

  it("answers a label's folder path, or null when the row or the path is missing", async () => {
    await upsertLabel(folder);
    await upsertLabel({ id: "plain", accountId: "a1", name: "Plain", type: "user" });
    expect(await getLabelImapPath("a1", "folder-1")).toBe("INBOX.Projects");
    expect(await getLabelImapPath("a1", "plain")).toBeNull();
    expect(await getLabelImapPath("a1", "missing")).toBeNull();
    expect(await getLabelImapPath("a2", "folder-1")).toBeNull();
  });

  it("inserts a new label with the default visibility and order", async () => {
    await upsertLabel(folder);
    expect(await rowOf("folder-1")).toEqual({
      id: "folder-1",
      account_id: "a1",
      name: "Projects",
      type: "user",
      color_bg: "#434343",
      color_fg: "#ffffff",
      visible: 1,
      sort_order: 0,
      imap_folder_path: "INBOX.Projects",
      imap_special_use: "\\Archive",
      parent_remote_id: "parent-1",
    });
  });

  it.each<[string, Partial<LabelUpsert>, Partial<DbLabel>]>([
    [
      "without folder fields keeps the stored folder identity and clears the colours",
      { name: "Renamed", type: "system", colorBg: undefined, colorFg: undefined, imapFolderPath: undefined, imapSpecialUse: null, parentRemoteId: undefined },
      { name: "Renamed", type: "system", color_bg: null, color_fg: null, imap_folder_path: "INBOX.Projects", imap_special_use: "\\Archive", parent_remote_id: "parent-1" },
    ],
    [
      "with new folder fields and colours replaces them",
      { colorBg: "#000000", colorFg: "#eeeeee", imapFolderPath: "INBOX.Work", imapSpecialUse: "\\Junk", parentRemoteId: "parent-2" },
      { color_bg: "#000000", color_fg: "#eeeeee", imap_folder_path: "INBOX.Work", imap_special_use: "\\Junk", parent_remote_id: "parent-2" },
    ],
  ])("an upsert of a stored label %s, never touching visibility and order", async (_label, changes, expected) => {
    await upsertLabel(folder);
    const direct = host().openDirect();
    direct.prepare("UPDATE labels SET visible = 0, sort_order = 7 WHERE id = 'folder-1'").run();
    direct.close();

    await upsertLabel({ ...folder, ...changes });
    expect(await rowOf("folder-1")).toMatchObject({ ...expected, visible: 0, sort_order: 7 });
  });

  it("addresses labels by account and id", async () => {
    await upsertLabel(folder);
    await upsertLabel({ ...folder, accountId: "a2", name: "Elsewhere" });
    await deleteLabel("a1", "folder-1");
    expect(await rowOf("folder-1")).toBeUndefined();
    expect((await rowOf("folder-1", "a2"))?.name).toBe("Elsewhere");
  });

  it("writes every new sort order in one batch, so a failure leaves the old order whole", async () => {
    for (const id of ["a", "b", "c"]) await upsertLabel({ id, accountId: "a1", name: id.toUpperCase(), type: "user" });
    const before = host().count("db_execute_batch");
    await updateLabelSortOrder("a1", [
      { id: "c", sortOrder: 0 },
      { id: "a", sortOrder: 1 },
      { id: "b", sortOrder: 2 },
    ]);
    expect(host().count("db_execute_batch") - before).toBe(1);
    expect((await getLabelsForAccount("a1")).map((r) => r.id)).toEqual(["c", "a", "b"]);

    // A statement the database refuses half-way through must take the earlier ones with it.
    const direct = host().openDirect();
    direct.exec("CREATE TRIGGER refuse_99 BEFORE UPDATE OF sort_order ON labels WHEN NEW.sort_order = 99 BEGIN SELECT RAISE(ABORT, 'refused'); END");
    direct.close();
    await expect(
      updateLabelSortOrder("a1", [
        { id: "a", sortOrder: 0 },
        { id: "b", sortOrder: 99 },
      ]),
    ).rejects.toMatch(/refused/);
    expect((await getLabelsForAccount("a1")).map((r) => r.id)).toEqual(["c", "a", "b"]);

    const calls = host().count("db_execute_batch");
    await updateLabelSortOrder("a1", []);
    expect(host().count("db_execute_batch")).toBe(calls);
  });

  it("joins the caller's transaction with every write", async () => {
    const before = host().count("db_execute_batch");
    await withTransaction(async (db) => {
      await upsertLabel(folder, db);
      await upsertLabel({ id: "gone", accountId: "a1", name: "Gone", type: "user" }, db);
      await updateLabelSortOrder("a1", [{ id: "folder-1", sortOrder: 3 }], db);
      await deleteLabel("a1", "gone", db);
    });
    expect(host().count("db_execute_batch") - before).toBe(1);
    expect(await rowOf("gone")).toBeUndefined();
    expect((await rowOf("folder-1"))?.sort_order).toBe(3);
  });

  it.each<[string, boolean]>([
    ["INBOX", true],
    ["CHAT", true],
    ["SNOOZED", true],
    ["CATEGORY_SOCIAL", true],
    ["CATEGORY_", true],
    ["archive", false],
    ["inbox", false],
    ["category_social", false],
    ["folder-1", false],
    ["Label_12", false],
  ])("isHiddenLabelId(%s) is %s", (id, hidden) => {
    expect(isHiddenLabelId(id)).toBe(hidden);
  });
});
