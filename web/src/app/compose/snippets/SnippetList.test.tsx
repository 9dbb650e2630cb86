import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { insertTemplate } from "../../../core/data/templates";
import { CatalogueProvider } from "../../../locales";
import { captureConsole, useSqliteHost } from "../../../testing/harness";
import { TEMPLATES_CHANGED_EVENT, useTemplateSnippets } from "../useTemplateSnippets";
import type { Snippet } from "./snippetText";
import { SnippetList } from "./SnippetList";

useSqliteHost({ migrated: true });
captureConsole();

function OpenList({ onPick, onManage }: { onPick: (s: Snippet) => void; onManage?: () => void }) {
  const snippets = useTemplateSnippets("a1");
  return (
    <CatalogueProvider>
      <SnippetList snippets={snippets} filtered={snippets} query={null} activeIdx={0} onActiveIdx={() => undefined} onPick={onPick} onManage={onManage} />
    </CatalogueProvider>
  );
}

const insert = (name: string, shortcut: string | null) =>
  insertTemplate({ accountId: null, name, subject: null, bodyHtml: `<p>${name}</p>`, shortcut });

describe("template list", () => {
  it("shows a template saved elsewhere in a list that is already open", async () => {
    const onPick = vi.fn();
    render(<OpenList onPick={onPick} />);
    await waitFor(() => expect(screen.getByRole("listbox", { name: "Templates" }).textContent).toBe("No templates yet."));
    expect(screen.queryByText("Manage templates")).toBeNull();

    await insert("Öppet hus", null);
    act(() => void window.dispatchEvent(new Event(TEMPLATES_CHANGED_EVENT)));
    const option = await screen.findByRole("option", { name: /Öppet hus/ });
    expect(option.textContent).toBe("Öppet hus;;oppethus");
    expect(option.getAttribute("aria-selected")).toBe("true");
    fireEvent.click(option);
    expect(onPick).toHaveBeenCalledWith(expect.objectContaining({ label: "Öppet hus", bodyHtml: "<p>Öppet hus</p>" }));
  });

  it("names the filter when nothing matches, hovers rows active and offers the template settings", () => {
    const snippets: Snippet[] = [
      { id: "a", trigger: ";;a", label: "A", body: "a", bodyHtml: "" },
      { id: "b", trigger: ";;b", label: "B", body: "b", bodyHtml: "" },
    ];
    const onActiveIdx = vi.fn();
    const onManage = vi.fn();
    const props = { snippets, query: "zz", activeIdx: 0, onActiveIdx, onPick: () => undefined, onManage };
    const { rerender } = render(<SnippetList {...props} filtered={[]} />, { wrapper: CatalogueProvider });
    const listbox = screen.getByRole("listbox");
    expect(listbox.querySelector("code")?.textContent).toBe(";;zz");
    expect(screen.getByText(/No template matches/).textContent).toBe("No template matches ;;zz.");

    rerender(<SnippetList {...props} filtered={snippets} activeIdx={1} />);
    const rows = screen.getAllByRole("option");
    expect(rows.map((r) => r.getAttribute("aria-selected"))).toEqual(["false", "true"]);
    fireEvent.mouseEnter(rows[0]!);
    expect(onActiveIdx).toHaveBeenCalledWith(0);
    // A press on a row must not take the caret out of the editor.
    expect(fireEvent.mouseDown(rows[0]!)).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Manage templates" }));
    expect(onManage).toHaveBeenCalledTimes(1);
  });
});
