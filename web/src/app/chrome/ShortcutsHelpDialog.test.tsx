import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { activateCatalogue, LOCALES, messagesFor, type Locale } from "../../locales";
import { keyText, keyWords, ShortcutsHelpDialog } from "./ShortcutsHelpDialog";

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

const ENGLISH_KEYS = [
  "j / ↓", "k / ↑", "↑ (on the first row)", "← / →", "↓ / Enter", "1–9", "Ctrl + 1", "Ctrl + 2", "Alt + 1/2/3",
  "→ / Tab", "← / o", "z", "Esc",
  "e", "# / Delete", "Ctrl + Z", "h", "t", "m", "r / a / f", "Shift + U", "u", "c", "Shift + click", "Shift + J / K",
  "Ctrl + A", "Ctrl + PgDn/PgUp",
  ";; + Tab", "Ctrl + Enter", "Ctrl + Shift + Enter", "Esc in a reply",
  "Double-click the title bar", "Ctrl + Shift + F", "? ", "/ · s · Ctrl + F",
];

/** The words of a key text: runs of two or more letters (single letters are keys). */
const wordsOf = (text: string): string[] => text.match(/\p{L}{2,}/gu) ?? [];

/** A key text with the language's key words put back as their `{name}`, longest word first. */
function withoutWords(chip: string, locale: Locale): string {
  const texts = Object.entries(keyWords)
    .map(([name, id]) => [name, messagesFor(locale)[id] ?? ""] as const)
    .sort((a, b) => b[1].length - a[1].length);
  let out = chip;
  for (const [name, text] of texts) out = out.split(text).join(`{${name}}`);
  return out;
}

const chips = () => Array.from(document.querySelectorAll(".v2-shortcuts-key")).map((chip) => chip.textContent);

describe("ShortcutsHelpDialog", () => {
  it("lists every section and row, keys named as this desktop names them", () => {
    renderHelp();
    const dialog = screen.getByRole("dialog", { name: "Keyboard shortcuts" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(screen.getByText("The whole app works without a mouse.")).toBeTruthy();
    const titles = Array.from(document.querySelectorAll(".v2-shortcuts-section-title")).map((title) => title.textContent);
    expect(titles).toEqual(["Navigation", "Reading", "Actions", "Reply & send", "Windows & focus"]);
    const english = chips();
    expect(english).toHaveLength(35);
    expect(english).toContain("? ");
    expect(english).toEqual(ENGLISH_KEYS);
    // The send row matches the undo bar's four seconds.
    const send = Array.from(document.querySelectorAll(".v2-shortcuts-row")).find((row) => row.firstChild?.textContent === "Ctrl + Enter");
    expect(send?.lastChild?.textContent).toBe("Send (4s undo)");
  });

  // Every word of the key column is the language's own; the glyphs and letter keys between the
  // words are the same in every language.
  it.each(LOCALES.map((locale) => [locale]))("names every key in %s from the catalogue", (locale) => {
    activateCatalogue(locale);
    renderHelp();
    const shown = chips() as string[];
    expect(shown.filter((chip) => /[⌘⇧⌥]/.test(chip))).toEqual([]);
    const own = new Set(Object.values(keyWords).flatMap((id) => wordsOf(messagesFor(locale)[id] ?? "")));
    expect(shown.flatMap(wordsOf).filter((word) => !own.has(word))).toEqual([]);
    expect(shown.map((chip) => withoutWords(chip, locale))).toEqual(ENGLISH_KEYS.map((chip) => withoutWords(chip, "en")));
  });

  it("refuses a key word the catalogue does not hold", () => {
    expect(keyText("{ctrl} + {enter}", (id) => id)).toBe("keys.ctrl + keys.enter");
    expect(() => keyText("{cmd} + Enter", (id) => id)).toThrow('No key word "cmd"');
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
