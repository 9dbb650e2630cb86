import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { insertAccount } from "../core/accounts/accounts";
import { getLabel, getLabelsForAccount, updateLabelSortOrder, upsertLabel, type DbLabel } from "../core/data/labels";
import { prewarmForTests } from "../core/db/database";
import { captureConsole, useSqliteHost } from "../testing/harness";
import {
  clearEmailProvidersForTests,
  setEmailProviderForTests,
  type EmailProvider,
  type ProviderFolder,
} from "../services/emailProviders";
import { clearGmailClientsForTests, setGmailClientForTests, type GmailLabel, type GmailLabelCalls as GmailClient } from "../services/google/gmailClients";
import { useLabelStore, type Label } from "./labelStore";
import { providerRejectingAll } from "../testing/actionTestKit";

const host = useSqliteHost({ migrated: true });
captureConsole();
const initial = useLabelStore.getState();
const store = () => useLabelStore.getState();

const IMAP_RENAME_REFUSAL =
  "Renaming folders is not supported for IMAP accounts via the current command set. Please rename the folder directly on the mail server.";
const IMAP_DELETE_REFUSAL =
  "Deleting folders is not supported for IMAP accounts via the current command set. Please delete the folder directly on the mail server.";

/** The folder operations of an IMAP-like provider: no label colours, fixed refusals for rename and delete. */
function folderProvider(overrides: Partial<EmailProvider> = {}): EmailProvider & { created: string[] } {
  const created: string[] = [];
  return {
    ...providerRejectingAll("not used by the label store", "i1"),
    created,
    createFolder: async (name: string): Promise<ProviderFolder> => {
      created.push(name);
      return { id: `folder-${name}`, name, path: `INBOX.${name}`, type: "user", specialUse: null, delimiter: ".", messageCount: 0, unreadCount: 0 };
    },
    renameFolder: () => Promise.reject(new Error(IMAP_RENAME_REFUSAL)),
    deleteFolder: () => Promise.reject(new Error(IMAP_DELETE_REFUSAL)),
    ...overrides,
  };
}

/** A Gmail label service that answers the colours it keeps, as the real one does. */
function gmailService(): GmailClient & { labels: Map<string, GmailLabel> } {
  const labels = new Map<string, GmailLabel>();
  let next = 1;
  return {
    accountId: "g1",
    labels,
    createLabel: async (name, color) => {
      const label: GmailLabel = { id: `Label_${next++}`, name, type: "user", ...(color ? { color } : {}) };
      labels.set(label.id, label);
      return label;
    },
    updateLabel: async (labelId, changes) => {
      const stored = labels.get(labelId);
      if (!stored) throw new Error(`Gmail API error: 404 {"error":{"message":"Label not found"}}`);
      const { color: _old, ...rest } = stored;
      const color = changes.color === undefined ? stored.color : (changes.color ?? undefined);
      const label: GmailLabel = { ...rest, ...(changes.name !== undefined ? { name: changes.name } : {}), ...(color ? { color } : {}) };
      labels.set(labelId, label);
      return label;
    },
    deleteLabel: async (labelId) => {
      if (!labels.delete(labelId)) throw new Error(`Gmail API error: 404 {"error":{"message":"Label not found"}}`);
    },
  };
}

async function seedAccounts(): Promise<void> {
  await insertAccount({ id: "g1", email: "me@gmail.test", provider: "gmail_api" });
  await insertAccount({ id: "i1", email: "me@imap.test", provider: "imap" });
}

const names = () => store().labels.map((l) => l.name);
const row = async (accountId: string, id: string): Promise<DbLabel | null> => getLabel(accountId, id);

beforeEach(() => {
  useLabelStore.setState(initial, true);
});
afterEach(() => {
  clearEmailProvidersForTests();
  clearGmailClientsForTests();
});

describe("useLabelStore: the list", () => {
  it("lists the account's own labels in order, leaving out the system and category ids", async () => {
    const ids = ["INBOX", "CATEGORY_SOCIAL", "folder-1", "archive", "SENT", "DRAFT", "TRASH", "SPAM", "STARRED", "UNREAD", "IMPORTANT", "SNOOZED", "CHAT", "CATEGORY_PROMOTIONS"];
    for (const id of ids) {
      const user = id === "folder-1";
      await upsertLabel({ id, accountId: "i1", name: user ? "Projects" : id, type: user ? "user" : "system", colorBg: "#434343" });
    }
    await updateLabelSortOrder("i1", [
      { id: "archive", sortOrder: 1 },
      { id: "folder-1", sortOrder: 2 },
    ]);
    await upsertLabel({ id: "elsewhere", accountId: "g1", name: "Elsewhere", type: "user" });

    await store().loadLabels("i1");
    expect(store().labels).toEqual<Label[]>([
      { id: "archive", accountId: "i1", name: "archive", type: "system", colorBg: "#434343", colorFg: null, sortOrder: 1 },
      { id: "folder-1", accountId: "i1", name: "Projects", type: "user", colorBg: "#434343", colorFg: null, sortOrder: 2 },
    ]);
    expect(store().isLoading).toBe(false);
  });

  it("shows the load under way, and keeps the previous list when a load fails", async () => {
    await upsertLabel({ id: "a", accountId: "i1", name: "Kept", type: "user" });
    await store().loadLabels("i1");
    await prewarmForTests();

    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    host().before("plugin:sql|select", () => gate);
    host().failNext("plugin:sql|select", "SQL error: database disk image is malformed");
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);

    const loading = store().loadLabels("i1");
    await vi.waitFor(() => expect(store().isLoading).toBe(true));
    release();
    await loading;

    expect(names()).toEqual(["Kept"]);
    expect(store().isLoading).toBe(false);
    expect(errors).toHaveBeenCalledWith("Failed to load labels:", "SQL error: database disk image is malformed");
  });

  it("clearLabels empties the list", async () => {
    useLabelStore.setState({ labels: [{ id: "a", accountId: "i1", name: "A", type: "user", colorBg: null, colorFg: null, sortOrder: 0 }], isLoading: true });
    store().clearLabels();
    expect(store()).toMatchObject({ labels: [], isLoading: false });
  });

  it("reorderLabels stores each id's position in one batch and reloads", async () => {
    for (const id of ["a", "b", "c"]) await upsertLabel({ id, accountId: "i1", name: id.toUpperCase(), type: "user" });
    const before = host().count("db_execute_batch");

    await store().reorderLabels("i1", ["b", "a", "c"]);
    expect(host().count("db_execute_batch") - before).toBe(1);
    const stored = await getLabelsForAccount("i1");
    expect(stored.map((r) => [r.id, r.sort_order])).toEqual([
      ["b", 0],
      ["a", 1],
      ["c", 2],
    ]);
    expect(names()).toEqual(["B", "A", "C"]);
  });
});

describe("useLabelStore: changes at the server", () => {
  beforeEach(seedAccounts);

  it("creates a Gmail label at the service and stores its answer, colour included", async () => {
    const gmail = gmailService();
    setGmailClientForTests("g1", gmail);

    await store().createLabel("g1", "Receipts", { backgroundColor: "#16a766", textColor: "#ffffff" });
    expect(await row("g1", "Label_1")).toMatchObject({
      name: "Receipts",
      type: "user",
      color_bg: "#16a766",
      color_fg: "#ffffff",
      imap_folder_path: null,
    });
    expect(store().labels).toEqual([
      { id: "Label_1", accountId: "g1", name: "Receipts", type: "user", colorBg: "#16a766", colorFg: "#ffffff", sortOrder: 0 },
    ]);
  });

  it("updates a Gmail label at the service, and a removed colour is removed from the row", async () => {
    const gmail = gmailService();
    setGmailClientForTests("g1", gmail);
    await store().createLabel("g1", "Receipts", { backgroundColor: "#16a766", textColor: "#ffffff" });

    await store().updateLabel("g1", "Label_1", { name: "Bills", color: null });
    expect(gmail.labels.get("Label_1")).toEqual({ id: "Label_1", name: "Bills", type: "user" });
    expect(await row("g1", "Label_1")).toMatchObject({ name: "Bills", color_bg: null, color_fg: null });
    expect(names()).toEqual(["Bills"]);
  });

  it("deletes a Gmail label at the service, then locally", async () => {
    const gmail = gmailService();
    setGmailClientForTests("g1", gmail);
    await store().createLabel("g1", "Receipts");

    await store().deleteLabel("g1", "Label_1");
    expect(gmail.labels.size).toBe(0);
    expect(await row("g1", "Label_1")).toBeNull();
    expect(store().labels).toEqual([]);
  });

  it("creates a folder for an IMAP account and keeps the chosen colour in the row", async () => {
    const provider = folderProvider();
    setEmailProviderForTests("i1", provider);

    await store().createLabel("i1", "Receipts", { backgroundColor: "#16a766", textColor: "#ffffff" });
    expect(provider.created).toEqual(["Receipts"]);
    expect(await row("i1", "folder-Receipts")).toMatchObject({
      name: "Receipts",
      type: "user",
      color_bg: "#16a766",
      color_fg: "#ffffff",
      imap_folder_path: "INBOX.Receipts",
    });
    expect(names()).toEqual(["Receipts"]);
  });

  it("recolours an IMAP folder locally without asking the server, keeping its folder path", async () => {
    const renameFolder = vi.fn(() => Promise.resolve());
    setEmailProviderForTests("i1", folderProvider({ renameFolder }));
    await store().createLabel("i1", "Receipts");

    await store().updateLabel("i1", "folder-Receipts", { name: "Receipts", color: { backgroundColor: "#000000", textColor: "#eeeeee" } });
    expect(renameFolder).not.toHaveBeenCalled();
    expect(await row("i1", "folder-Receipts")).toMatchObject({ color_bg: "#000000", color_fg: "#eeeeee", imap_folder_path: "INBOX.Receipts" });
    expect(store().labels[0]?.colorBg).toBe("#000000");

    await store().updateLabel("i1", "folder-Receipts", { name: "Bills", color: null });
    expect(renameFolder).toHaveBeenCalledWith("folder-Receipts", "Bills");
    expect(await row("i1", "folder-Receipts")).toMatchObject({ name: "Bills", color_bg: null, imap_folder_path: "INBOX.Receipts" });
  });

  it.each<[string, (accountId: string) => Promise<void>, string]>([
    ["a rename", (a) => store().updateLabel(a, "folder-Receipts", { name: "Bills", color: { backgroundColor: "#000000", textColor: "#eeeeee" } }), IMAP_RENAME_REFUSAL],
    ["a delete", (a) => store().deleteLabel(a, "folder-Receipts"), IMAP_DELETE_REFUSAL],
  ])("%s the server refuses rejects with its text and changes nothing locally", async (_label, change, refusal) => {
    setEmailProviderForTests("i1", folderProvider());
    await store().createLabel("i1", "Receipts", { backgroundColor: "#16a766", textColor: "#ffffff" });
    const before = await row("i1", "folder-Receipts");

    await expect(change("i1")).rejects.toThrow(refusal);
    expect(await row("i1", "folder-Receipts")).toEqual(before);
    expect(names()).toEqual(["Receipts"]);
  });

  it.each<[string, string, (accountId: string) => Promise<void>, string]>([
    ["an IMAP account the provider cannot reach", "i1", (a) => store().createLabel(a, "X"), "Account i1 has no IMAP host configured"],
    ["a Gmail account without tokens", "g1", (a) => store().createLabel(a, "X"), "Account g1 has no tokens"],
    ["a Gmail account's update without tokens", "g1", (a) => store().updateLabel(a, "Label_1", { name: "X", color: null }), "Account g1 has no tokens"],
    ["a Gmail account's delete without tokens", "g1", (a) => store().deleteLabel(a, "Label_1"), "Account g1 has no tokens"],
  ])("%s rejects and writes nothing", async (_label, accountId, change, message) => {
    await upsertLabel({ id: "Label_1", accountId, name: "Old", type: "user" });
    const before = host().count("db_execute_batch");
    await expect(change(accountId)).rejects.toThrow(message);
    expect(host().count("db_execute_batch")).toBe(before);
  });
});
