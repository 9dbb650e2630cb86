import { describe, expect, it } from "vitest";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { batchExecute } from "../db/batchExecute";
import { deleteTemplate, getTemplatesForAccount, insertTemplate, updateTemplate, type TemplateInput } from "./templates";

const host = useSqliteHost({ migrated: true });
captureConsole();

const template = (accountId: string | null, name: string, extra: Partial<TemplateInput> = {}) =>
  insertTemplate({ accountId, name, subject: null, bodyHtml: `<p>${name}</p>`, shortcut: null, ...extra });

async function place(id: string, sortOrder: number, createdAt: number): Promise<void> {
  await batchExecute([{ sql: "UPDATE templates SET sort_order = $1, created_at = $2 WHERE id = $3", params: [sortOrder, createdAt, id] }]);
}

describe("template data", () => {
  it("lists global templates for every account, mixed with the account's own by sort order, then creation time", async () => {
    for (const [accountId, name, order, created] of [
      ["a1", "own late", 0, 300],
      [null, "global early", 0, 100],
      ["a1", "own first", -5, 900],
      [null, "global last", 2, 50],
      ["a2", "other account", 0, 200],
    ] as const) {
      await place(await template(accountId, name), order, created);
    }
    expect((await getTemplatesForAccount("a1")).map((t) => t.name)).toEqual(["own first", "global early", "own late", "global last"]);
    expect((await getTemplatesForAccount("a2")).map((t) => t.name)).toEqual(["global early", "other account", "global last"]);
    expect((await getTemplatesForAccount("nobody")).map((t) => t.name)).toEqual(["global early", "global last"]);
  });

  it("inserts, updates the given fields only, and deletes", async () => {
    const id = await template("a1", "Thanks", { subject: "Thank you", shortcut: ";ty" });
    const global = await template(null, "Bare");
    expect(await getTemplatesForAccount("a1")).toMatchObject([
      { id, account_id: "a1", name: "Thanks", subject: "Thank you", body_html: "<p>Thanks</p>", shortcut: ";ty", sort_order: 0 },
      { id: global, account_id: null, subject: null, shortcut: null },
    ]);

    await updateTemplate(id, { subject: null, bodyHtml: "<p>Hi {{first_name}}</p>" });
    expect((await getTemplatesForAccount("a1"))[0]).toMatchObject({ name: "Thanks", subject: null, body_html: "<p>Hi {{first_name}}</p>", shortcut: ";ty" });
    await updateTemplate(id, { name: "Thanks!", shortcut: null });
    expect((await getTemplatesForAccount("a1"))[0]).toMatchObject({ name: "Thanks!", subject: null, shortcut: null });

    const calls = host().calls.length;
    await updateTemplate(id, {});
    expect(host().calls.length).toBe(calls);

    await deleteTemplate(id);
    expect((await getTemplatesForAccount("a1")).map((t) => t.id)).toEqual([global]);
  });
});
