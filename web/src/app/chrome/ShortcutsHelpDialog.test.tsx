import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { activateCatalogue } from "../../locales";
import { ShortcutsHelpDialog } from "./ShortcutsHelpDialog";

beforeEach(() => {
  activateCatalogue("en");
});

function renderHelp() {
  const onClose = vi.fn();
  render(
    <div>
      <input aria-label="search" />
      <div aria-label="reply" contentEditable suppressContentEditableWarning />
      <ShortcutsHelpDialog onClose={onClose} />
    </div>,
  );
  return onClose;
}

const chips = () => Array.from(document.querySelectorAll(".v2-shortcuts-key")).map((chip) => chip.textContent);

describe("ShortcutsHelpDialog", () => {
  it("lists every section and row, key texts as written in every language", () => {
    renderHelp();
    const dialog = screen.getByRole("dialog", { name: "Keyboard shortcuts" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(screen.getByText("The whole app works without a mouse.")).toBeTruthy();
    const titles = Array.from(document.querySelectorAll(".v2-shortcuts-section-title")).map((title) => title.textContent);
    expect(titles).toEqual(["Navigation", "Reading", "Actions", "Reply & send", "Windows & focus"]);
    const english = chips();
    expect(english).toHaveLength(35);
    expect(english).toContain("? ");
    // The send row matches the undo bar's four seconds.
    const send = Array.from(document.querySelectorAll(".v2-shortcuts-row")).find((row) => row.firstChild?.textContent === "⌘ + Enter");
    expect(send?.lastChild?.textContent).toBe("Send (4s undo)");

    activateCatalogue("sv");
    renderHelp();
    expect(chips().slice(english.length)).toEqual(english);
  });

  it.each([
    { key: "Escape", code: "Escape", shiftKey: false, where: "the page" },
    { key: "Escape", code: "Escape", shiftKey: false, where: "search" },
    { key: "?", code: "Slash", shiftKey: true, where: "search" },
    { key: "?", code: "Slash", shiftKey: true, where: "reply" },
    { key: "/", code: "Digit7", shiftKey: true, where: "the page" },
  ])("$key in $where closes it", ({ key, code, shiftKey, where }) => {
    const onClose = renderHelp();
    const target = where === "the page" ? document.body : screen.getByLabelText(where);
    const event = new KeyboardEvent("keydown", { key, code, shiftKey, bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    expect([onClose.mock.calls.length, event.defaultPrevented]).toEqual([1, true]);
  });

  it("stays open for other keys and clicks inside the panel, and closes on the backdrop and the close button", () => {
    const onClose = renderHelp();
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "j", code: "KeyJ", bubbles: true }));
    fireEvent.click(screen.getByText("Next email"));
    fireEvent.click(document.querySelector(".v2-shortcuts-panel")!);
    expect(onClose).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("dialog"));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
