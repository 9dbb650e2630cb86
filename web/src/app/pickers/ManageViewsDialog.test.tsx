import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import type { UserFolder, V2View } from "../list/useV2Views";
import { ManageViewsDialog } from "./ManageViewsDialog";

// A loaded machine draws the first dialog of a worker slowly; the default five seconds is not enough.
vi.setConfig({ testTimeout: 30_000 });

const folder = (id: string, name: string, remoteId: string | null, parentRemoteId: string | null = null): UserFolder => ({
  id,
  name,
  remoteId,
  parentRemoteId,
  imapFolderPath: null,
});
const FOLDERS = [
  folder("graph-p", "Projects", "p"),
  folder("graph-q", "Quarterly reports", "q", "p"),
  folder("graph-o", "Örebro", "o"),
  folder("graph-a", "Archive 2020", "a"),
];
const view = (id: string, name: string, kind: V2View["kind"], labelId?: string): V2View => ({ id, name, unread: 0, builtin: false, kind, labelId });
const READY_MADE = [view("snoozed", "Snoozed", "optional"), view("sent", "Sent", "optional"), view("trash", "Trash", "optional")];

/** The frame's side of the dialog: the views as `useV2Views` keeps them. */
function Frame(props: { fetchFolders?: () => Promise<UserFolder[]>; onCreateFolder?: (name: string, parent: string | null) => Promise<unknown>; onAddFilter?: (n: string, q: string) => void }) {
  const [active, setActive] = useState<V2View[]>([view("archived", "Archived", "optional"), view("folder:graph-a", "Archive 2020", "folder", "graph-a")]);
  const [ready, setReady] = useState<V2View[]>(READY_MADE);
  const [open, setOpen] = useState(true);
  return (
    <ManageViewsDialog
      open={open}
      addableReadyMade={ready}
      removableViews={active}
      onToggleReadyMade={(id) => {
        const on = active.find((v) => v.id === id);
        if (on) {
          setActive(active.filter((v) => v.id !== id));
          setReady([...ready, on]);
        } else {
          setActive([...active, ready.find((v) => v.id === id)!]);
          setReady(ready.filter((v) => v.id !== id));
        }
      }}
      onAddFolder={(f) => setActive([...active, view(`folder:${f.id}`, f.name, "folder", f.id)])}
      onAddFilter={props.onAddFilter ?? (() => undefined)}
      onRemoveView={(id) => setActive(active.filter((v) => v.id !== id))}
      fetchFolders={props.fetchFolders ?? (() => Promise.resolve(FOLDERS))}
      onCreateFolder={props.onCreateFolder}
      onClose={() => setOpen(false)}
    />
  );
}

const readyMade = () => [...document.querySelectorAll("[data-ready-made]")].map((b) => b.getAttribute("data-ready-made"));
const activeViews = () => [...document.querySelectorAll("[data-view-id]")].map((b) => b.getAttribute("data-view-id"));
const folderRows = () => [...document.querySelectorAll("[data-folder-id] .v2-views-name")].map((n) => n.textContent);

async function toFolders() {
  fireEvent.click(screen.getByText("From folder"));
  await waitFor(() => expect(screen.queryByText("Loading folders...")).toBeNull(), { timeout: 15_000 });
}

describe("the overview", () => {
  it("a removed ready-made view returns to its list, a removed folder view does not", () => {
    render(<Frame />);
    expect(readyMade()).toEqual(["snoozed", "sent", "trash"]);
    expect(screen.getByText("Email that comes back at a chosen time")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Remove Archived" }));
    expect(readyMade()).toEqual(["snoozed", "sent", "trash", "archived"]);
    fireEvent.click(screen.getByRole("button", { name: "Remove Archive 2020" }));
    expect(activeViews()).toEqual([]);
    expect(readyMade()).not.toContain("folder:graph-a");
    expect(screen.queryByText("Active views")).toBeNull();
  });

  it("Escape goes back to the overview from another page, then closes", async () => {
    render(<Frame />);
    await toFolders();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.getByText("Ready-made views")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("the folder page", () => {
  it("leaves out a folder that has a view but still offers it as a parent", async () => {
    render(<Frame onCreateFolder={() => Promise.resolve(null)} />);
    await toFolders();
    expect(folderRows()).toEqual(["Projects", "Quarterly reports", "Örebro"]);
    fireEvent.click(screen.getByText("New folder"));
    const options = within(screen.getByRole("combobox")).getAllByRole("option").map((o) => o.textContent);
    expect(options).toEqual(["Top level (no parent)", "Archive 2020", "Projects", "Quarterly reports", "Örebro"]);
  });

  it("nests by parent and collapses a parent's subfolders", async () => {
    render(<Frame />);
    await toFolders();
    const sub = document.querySelector('[data-folder-id="graph-q"]')!.parentElement as HTMLElement;
    expect(sub.style.paddingLeft).toBe("21px");
    fireEvent.click(screen.getByRole("button", { name: "Show subfolders" }));
    expect(folderRows()).toEqual(["Projects", "Örebro"]);
  });

  it("lists a subfolder found by part of its name flat, and says when nothing matches", async () => {
    render(<Frame />);
    await toFolders();
    fireEvent.change(screen.getByPlaceholderText("Search folders..."), { target: { value: "  ARTER " } });
    expect(folderRows()).toEqual(["Quarterly reports"]);
    expect(document.querySelector(".v2-views-toggle")).toBeNull();
    fireEvent.change(screen.getByPlaceholderText("Search folders..."), { target: { value: "zzz" } });
    expect(screen.getByText("No matching folders.")).toBeTruthy();
  });

  it("adds a view of the chosen folder and returns to the overview", async () => {
    render(<Frame />);
    await toFolders();
    fireEvent.click(screen.getByText("Örebro"));
    expect(activeViews()).toContain("folder:graph-o");
    expect(screen.getByText("Ready-made views")).toBeTruthy();
  });

  it("shows No folders to add. when the folders cannot be loaded", async () => {
    render(<Frame fetchFolders={() => Promise.reject(new Error("no database"))} />);
    await toFolders();
    expect(screen.getByText("No folders to add.")).toBeTruthy();
  });

  it("creates a folder under the chosen parent, reloads and closes the form; a failure keeps the form", async () => {
    let list = FOLDERS;
    const create = vi.fn((name: string, parent: string | null) => {
      if (name === "Taken") return Promise.reject(new Error("exists"));
      list = [...list, folder("graph-n", name, "n", parent)];
      return Promise.resolve(null);
    });
    render(<Frame onCreateFolder={create} fetchFolders={() => Promise.resolve(list)} />);
    await toFolders();
    fireEvent.click(screen.getByText("New folder"));
    const button = () => screen.getByRole("button", { name: "Create folder" }) as HTMLButtonElement;
    const name = screen.getByPlaceholderText("Folder name");
    fireEvent.change(name, { target: { value: "   " } });
    expect(button().disabled).toBe(true);

    fireEvent.change(name, { target: { value: "Taken" } });
    fireEvent.click(button());
    await waitFor(() => expect(create).toHaveBeenCalledTimes(1));
    await waitFor(() => expect(button().disabled).toBe(false));
    expect((screen.getByPlaceholderText("Folder name") as HTMLInputElement).value).toBe("Taken");

    fireEvent.change(name, { target: { value: " Budget " } });
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "p" } });
    fireEvent.keyDown(name, { key: "Enter" });
    await waitFor(() => expect(folderRows()).toContain("Budget"));
    expect(create).toHaveBeenLastCalledWith("Budget", "p");
    expect(screen.queryByPlaceholderText("Folder name")).toBeNull();
  });
});

describe("the filter page", () => {
  it("keeps Create view disabled until both fields hold more than spaces, then adds the trimmed view", () => {
    const add = vi.fn();
    render(<Frame onAddFilter={add} />);
    fireEvent.click(screen.getByText("From search"));
    const create = () => screen.getByRole("button", { name: "Create view" }) as HTMLButtonElement;
    const name = screen.getByPlaceholderText('e.g. "Attachments this week"');
    const query = screen.getByPlaceholderText("is:unread, from:boss, has:attachment");
    expect(screen.getByText("subject:rapport").tagName).toBe("CODE");
    fireEvent.change(name, { target: { value: "   " } });
    fireEvent.change(query, { target: { value: "is:unread" } });
    expect(create().disabled).toBe(true);
    fireEvent.keyDown(query, { key: "Enter" });
    expect(add).not.toHaveBeenCalled();
    fireEvent.change(name, { target: { value: " Unread " } });
    fireEvent.keyDown(query, { key: "Enter" });
    expect(add).toHaveBeenCalledWith("Unread", "is:unread");
    expect(screen.getByText("Ready-made views")).toBeTruthy();
  });
});
