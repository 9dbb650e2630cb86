import { fireEvent, render, screen } from "@testing-library/react";
import { Copy } from "lucide-react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PopupMenu, type PopupMenuItem, type PopupMenuState } from "./PopupMenu";

const item = (label: string, onSelect: () => unknown = () => undefined): PopupMenuItem => ({ label, onSelect });

function viewport(width: number, height: number) {
  vi.spyOn(window, "innerWidth", "get").mockReturnValue(width);
  vi.spyOn(window, "innerHeight", "get").mockReturnValue(height);
}

/** A caller that holds the menu's state the way the recipient chips do. */
function Opener({ initial, onClosed }: { initial: PopupMenuState | null; onClosed?: () => void }) {
  const [menu, setMenu] = useState(initial);
  return (
    <PopupMenu
      menu={menu}
      onClose={() => {
        setMenu(null);
        onClosed?.();
      }}
    />
  );
}

afterEach(() => document.querySelectorAll("[data-ui]").forEach((e) => e.remove()));

describe("PopupMenu", () => {
  it.each([
    { name: "where the pointer is when it fits", x: 300, y: 200, items: 3, left: 300, top: 200 },
    { name: "100 px from the right edge: its right side 8 px from the edge", x: 900, y: 200, items: 3, left: 802, top: 200 },
    { name: "three items 50 px above the bottom: moved up so 130 px fit", x: 300, y: 718, items: 3, left: 300, top: 638 },
    { name: "a corner: moved both ways", x: 1000, y: 760, items: 1, left: 802, top: 714 },
    { name: "taller than the window: no lower bound", x: 10, y: 10, items: 30, left: 10, top: -388 },
  ])("opens $name", ({ x, y, items, left, top }) => {
    viewport(1000, 768);
    const menu = { x, y, items: Array.from({ length: items }, (_, i) => item(`Item ${i}`)) };
    render(<PopupMenu menu={menu} onClose={() => undefined} />);
    const drawn = screen.getByRole("menu");
    expect([drawn.style.left, drawn.style.top, drawn.style.width]).toEqual([`${left}px`, `${top}px`, "190px"]);
  });

  it.each([
    ["closed", null],
    ["without items", { x: 0, y: 0, items: [] }],
  ])("draws nothing %s", (_label, menu) => {
    const { container } = render(<PopupMenu menu={menu} onClose={() => undefined} />);
    expect(container.innerHTML).toBe("");
    expect(document.body.querySelector("[role=menu]")).toBeNull();
  });

  it("lists the items with their icons and runs the chosen one, closing at once", () => {
    const chosen = vi.fn();
    const onClosed = vi.fn();
    render(
      <Opener
        initial={{ x: 5, y: 5, items: [{ label: "Copy address", Icon: Copy, onSelect: chosen }, item("Copy name")] }}
        onClosed={onClosed}
      />,
    );
    const entries = screen.getAllByRole("menuitem");
    expect(entries.map((e) => e.textContent)).toEqual(["Copy address", "Copy name"]);
    expect(entries[0]!.querySelector("svg")).not.toBeNull();
    expect(entries[1]!.querySelector("svg")).toBeNull();

    fireEvent.click(entries[0]!);
    expect(chosen).toHaveBeenCalledTimes(1);
    expect(onClosed).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it.each([
    ["rejects", () => Promise.reject(new Error("clipboard refused"))],
    ["throws", () => {
      throw new Error("no host");
    }],
    ["never settles", () => new Promise(() => undefined)],
  ])("closes when the chosen item's action %s, and nothing escapes", async (_label, onSelect) => {
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      render(<Opener initial={{ x: 5, y: 5, items: [item("Copy", onSelect)] }} />);
      fireEvent.click(screen.getByRole("menuitem"));
      expect(screen.queryByRole("menu")).toBeNull();
      await new Promise((resolve) => setTimeout(resolve, 10));
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off("unhandledRejection", unhandled);
    }
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(document.body, { key: "Escape" })],
    ["a click beside it", () => fireEvent.click(screen.getByTestId("popup-menu-backdrop"))],
    ["a right click beside it", () => fireEvent.contextMenu(screen.getByTestId("popup-menu-backdrop"))],
  ])("closes on %s without running an item", (_label, gesture) => {
    const chosen = vi.fn();
    const onClosed = vi.fn();
    render(<Opener initial={{ x: 5, y: 5, items: [item("Copy", chosen)] }} onClosed={onClosed} />);
    gesture();
    expect(onClosed).toHaveBeenCalledTimes(1);
    expect(chosen).not.toHaveBeenCalled();
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("keeps the browser's menu away from the layer beside it, and Escape from the views under it", () => {
    const underneath = vi.fn();
    window.addEventListener("keydown", underneath);
    try {
      render(<Opener initial={{ x: 5, y: 5, items: [item("Copy")] }} />);
      const right = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      screen.getByTestId("popup-menu-backdrop").dispatchEvent(right);
      expect(right.defaultPrevented).toBe(true);

      render(<Opener initial={{ x: 5, y: 5, items: [item("Copy")] }} />);
      fireEvent.keyDown(document.body, { key: "Escape" });
      expect(underneath).not.toHaveBeenCalled();
      fireEvent.keyDown(document.body, { key: "Escape" });
      expect(underneath).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener("keydown", underneath);
    }
  });

  it("stacks its layers at 90 and 91 inside the main window's root, where the colour tokens are", () => {
    const root = document.createElement("div");
    root.setAttribute("data-ui", "v2");
    document.body.appendChild(root);
    render(<PopupMenu menu={{ x: 5, y: 5, items: [item("Copy")] }} onClose={() => undefined} />);
    const menu = screen.getByRole("menu");
    expect(menu.parentElement).toBe(root);
    expect([screen.getByTestId("popup-menu-backdrop").style.zIndex, menu.style.zIndex]).toEqual(["90", "91"]);
  });
});
