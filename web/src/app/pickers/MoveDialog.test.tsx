import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { UserFolder } from "../list/useV2Views";
import { buildFolderTree, flattenTree } from "./moveEntries";
import { MoveDialog, type MoveCreateFolder, type MovePick } from "./MoveDialog";

// A loaded machine draws the first dialog of a worker slowly; the default five seconds is not enough.
vi.setConfig({ testTimeout: 30_000 });

const folder = (id: string, name: string, patch: Partial<UserFolder> = {}): UserFolder => ({
  id,
  name,
  remoteId: null,
  parentRemoteId: null,
  imapFolderPath: null,
  ...patch,
});

const FOLDERS: UserFolder[] = [
  folder("Label_1", "Projekt"),
  folder("Label_2", "Projekt/2024"),
  folder("folder-Kunder", "Kunder", { imapFolderPath: "Kunder" }),
  folder("folder-Kunder.Arkiv", "Arkiv", { imapFolderPath: "Kunder.Arkiv" }),
  folder("Label_3", "Zebra"),
  folder("Label_4", "Ärenden"),
  folder("Label_5", "Örebro"),
  folder("Label_6", "Åtgärder"),
];

async function openDialog(options: { folders?: UserFolder[]; create?: MoveCreateFolder; pinned?: string[]; fail?: boolean } = {}) {
  const onSelect = vi.fn<(pick: MovePick) => void>();
  const onClose = vi.fn();
  const fetchFolders = options.fail ? () => Promise.reject(new Error("no database")) : () => Promise.resolve(options.folders ?? FOLDERS);
  render(
    <MoveDialog
      threadSubject="Quarterly report"
      fetchFolders={fetchFolders}
      onCreateFolder={options.create}
      pinnedFolderIds={options.pinned ?? []}
      onSelect={onSelect}
      onClose={onClose}
    />,
  );
  const field = screen.getByRole("textbox");
  await waitFor(() => expect(document.activeElement).toBe(field), { timeout: 15_000 });
  if (!options.fail) await waitFor(() => expect(screen.queryAllByText("Folder").length).toBeGreaterThan(0), { timeout: 15_000 });
  return { onSelect, onClose, field };
}

const rowIds = () => [...document.querySelectorAll("[data-move-idx]")].map((r) => r.getAttribute("data-move-id"));
const rowLabels = () => [...document.querySelectorAll("[data-move-idx] .v2-move-label")].map((r) => r.textContent);
const activeId = () => document.querySelector(".v2-move-row.is-active")?.getAttribute("data-move-id");
const type = (field: HTMLElement, text: string) => fireEvent.change(field, { target: { value: text } });
/** Presses ArrowDown until the row is the active one. */
function walkTo(field: HTMLElement, id: string): void {
  for (let i = 0; activeId() !== id && i < 50; i++) fireEvent.keyDown(field, { key: "ArrowDown" });
  expect(activeId()).toBe(id);
}
const key = (field: HTMLElement, k: string, extra: Partial<KeyboardEventInit> = {}) => fireEvent.keyDown(field, { key: k, ...extra });

describe("the folder tree", () => {
  it("nests by parent id, then by path with / and then ., then by name, and sorts the Swedish way", () => {
    const tree = buildFolderTree([
      ...FOLDERS,
      folder("graph-c", "Q1", { remoteId: "c", parentRemoteId: "p" }),
      folder("graph-p", "Plans", { remoteId: "p" }),
      folder("folder-A/B", "B", { imapFolderPath: "A/B" }),
      folder("folder-A", "A", { imapFolderPath: "A" }),
    ]);
    const flat = flattenTree(tree, "all").map((n) => `${"  ".repeat(n.depth)}${n.name}`);
    expect(flat).toEqual(["A", "  B", "Kunder", "  Arkiv", "Plans", "  Q1", "Projekt", "  2024", "Zebra", "Åtgärder", "Ärenden", "Örebro"]);
    const projekt = tree.find((n) => n.name === "Projekt")!;
    expect(projekt.children.map((c) => [c.name, c.fullName])).toEqual([["2024", "Projekt/2024"]]);
  });

  it("survives folders that name each other as parents", () => {
    const tree = buildFolderTree([
      folder("graph-a", "A", { remoteId: "a", parentRemoteId: "b" }),
      folder("graph-b", "B", { remoteId: "b", parentRemoteId: "a" }),
    ]);
    expect(flattenTree(tree, "all").map((n) => n.name).sort()).toEqual(["A", "B"]);
  });
});

describe("the move dialog", () => {
  it.each([
    { query: "kvi", categories: ["Updates"] },
    { query: "inst", categories: ["Social"] },
    { query: "prim", categories: ["Inbox"] },
  ])("'$query' keeps $categories among the categories", async ({ query, categories }) => {
    const { field } = await openDialog({ create: vi.fn() });
    type(field, query);
    expect(rowIds().filter((id) => id?.startsWith("cat:")).map((id) => id!.slice(4))).toEqual(
      categories.map((c) => (c === "Inbox" ? "Primary" : c)),
    );
    expect(rowIds().at(-1)).toBe("action:create");
    expect(rowLabels().at(-1)).toBe(`Create the folder "${query}"`);
  });

  it("shows a sub-folder under its parent by its leaf name and picks it with its full name", async () => {
    const { field, onSelect } = await openDialog();
    expect(rowIds()).not.toContain("folder:Label_2");
    walkTo(field, "folder:Label_1");
    key(field, "ArrowRight");
    expect(rowIds()).toContain("folder:Label_2");
    const row = document.querySelector('[data-move-id="folder:Label_2"]') as HTMLElement;
    expect(row.querySelector(".v2-move-label")?.textContent).toBe("2024");
    expect(row.style.paddingLeft).toBe("30px");
    key(field, "ArrowLeft");
    expect(rowIds()).not.toContain("folder:Label_2");

    type(field, "projekt/20");
    expect(rowIds()).toEqual(["folder:Label_2"]);
    key(field, "Enter");
    expect(onSelect).toHaveBeenCalledWith({ kind: "folder", folderId: "Label_2", folderName: "Projekt/2024" });
  });

  it("nests IMAP paths by '.' and sorts Å, Ä, Ö after Z", async () => {
    const { field } = await openDialog();
    const folders = () => rowLabels().slice(4);
    expect(folders()).toEqual(["Kunder", "Projekt", "Zebra", "Åtgärder", "Ärenden", "Örebro"]);
    walkTo(field, "folder:folder-Kunder");
    key(field, "ArrowRight");
    expect(folders()).toEqual(["Kunder", "Arkiv", "Projekt", "Zebra", "Åtgärder", "Ärenden", "Örebro"]);
  });

  it("leaves the arrows left and right to the caret while a query is typed", async () => {
    const { field } = await openDialog();
    type(field, "k");
    for (const k of ["ArrowRight", "ArrowLeft"]) {
      const event = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true });
      field.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(false);
    }
  });

  it("shows the pinned folders in their own section by full name", async () => {
    await openDialog({ pinned: ["Label_2"] });
    expect(screen.getByText("Your folders")).toBeTruthy();
    expect(screen.getByText("All folders")).toBeTruthy();
    expect(document.querySelector('[data-move-id="pinned:Label_2"] .v2-move-label')?.textContent).toBe("Projekt/2024");
  });

  it("Ctrl+N keeps the typed name and Enter on Top level creates the folder and moves there", async () => {
    const create = vi.fn<MoveCreateFolder>(() => Promise.resolve({ id: "folder-Resor", name: "Resor" }));
    const { field, onSelect } = await openDialog({ create });
    type(field, "Resor");
    key(field, "n", { ctrlKey: true });
    expect(field.getAttribute("placeholder")).toBe("Folder name, pick a parent with the arrows, Enter creates & moves");
    expect((field as HTMLInputElement).value).toBe("Resor");
    expect(activeId()).toBe("parent:top");
    expect(rowLabels()[0]).toBe("Top level");
    key(field, "Enter");
    await waitFor(() => expect(onSelect).toHaveBeenCalledWith({ kind: "folder", folderId: "folder-Resor", folderName: "Resor" }));
    expect(create).toHaveBeenCalledWith("Resor", null);
  });

  it("creates under the parent row made active", async () => {
    const create = vi.fn<MoveCreateFolder>(() => Promise.resolve({ id: "folder-Kunder/Nya", name: "Nya" }));
    const { field } = await openDialog({ create });
    type(field, "Nya");
    key(field, "n", { metaKey: true });
    fireEvent.click(document.querySelector('[data-move-id="parent:folder-Kunder"]')!);
    expect(activeId()).toBe("parent:folder-Kunder");
    fireEvent.click(screen.getByText("Create & move here"));
    await waitFor(() => expect(create).toHaveBeenCalledWith("Nya", FOLDERS[2]));
  });

  it.each([
    { name: "a blank name", typed: "   ", answer: undefined, error: "Type a folder name", called: false },
    { name: "no folder answered", typed: "X", answer: () => Promise.resolve(null), error: "Could not create the folder", called: true },
    { name: "a failure", typed: "X", answer: () => Promise.reject(new Error("NO [ALREADYEXISTS] Mailbox exists")), error: "NO [ALREADYEXISTS] Mailbox exists", called: true },
  ])("$name stays in create mode and says so", async ({ typed, answer, error, called }) => {
    const create = vi.fn<MoveCreateFolder>(answer ?? (() => Promise.resolve(null)));
    const { field, onSelect } = await openDialog({ create });
    type(field, typed);
    key(field, "n", { ctrlKey: true });
    key(field, "Enter");
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(error));
    expect(create).toHaveBeenCalledTimes(called ? 1 : 0);
    expect(onSelect).not.toHaveBeenCalled();
    expect(screen.getByText("Create & move here")).toBeTruthy();
  });

  it("Escape leaves create mode, then closes", async () => {
    const { field, onClose } = await openDialog({ create: vi.fn() });
    key(field, "n", { ctrlKey: true });
    key(field, "Escape");
    expect(field.getAttribute("placeholder")).toBe("Type to search, Enter moves, Esc cancels");
    expect(onClose).not.toHaveBeenCalled();
    key(field, "Escape");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("offers the categories when the folders cannot be loaded, and says when nothing matches", async () => {
    const { field } = await openDialog({ fail: true });
    expect(rowIds()).toEqual(["cat:Primary", "cat:Updates", "cat:Social", "cat:Promotions"]);
    expect(screen.queryByText("New folder…")).toBeNull();
    type(field, "xyzzy");
    expect(screen.getByText("Nothing matches.")).toBeTruthy();
  });

  it("picks a category with its target and closes on a backdrop click only", async () => {
    const { field, onSelect, onClose } = await openDialog();
    key(field, "ArrowDown");
    key(field, "Enter");
    expect(onSelect).toHaveBeenCalledWith({ kind: "category", category: "Updates" });
    fireEvent.click(screen.getByRole("dialog"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector(".v2-move-backdrop")!);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
