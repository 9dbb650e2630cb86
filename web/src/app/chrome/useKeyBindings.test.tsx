import { render, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { applyKeyMap, comboCandidates, isTextField, useKeyBindings, type KeyMap } from "./useKeyBindings";

const keydown = (init: KeyboardEventInit) => new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });

describe("comboCandidates", () => {
  // Each press as a browser reports it: the typed character in `key`, the physical key in `code`.
  it.each<[string, KeyboardEventInit, string[]]>([
    ["Ctrl+Shift+D carries Shift in the letter", { key: "D", code: "KeyD", ctrlKey: true, shiftKey: true }, ["mod+D"]],
    ["Ctrl+D", { key: "d", code: "KeyD", ctrlKey: true }, ["mod+d"]],
    ["Cmd+D reads as mod", { key: "d", code: "KeyD", metaKey: true }, ["mod+d"]],
    ["Shift+ArrowDown", { key: "ArrowDown", code: "ArrowDown", shiftKey: true }, ["shift+ArrowDown"]],
    ["Shift+J with its alias", { key: "J", code: "KeyJ", shiftKey: true }, ["J", "shift+J"]],
    ["Caps Lock J without Shift", { key: "J", code: "KeyJ", modifierCapsLock: true }, ["j"]],
    ["Caps Lock with Shift types j but means J", { key: "j", code: "KeyJ", shiftKey: true, modifierCapsLock: true }, ["J", "shift+J"]],
    ["Shift+Space", { key: " ", code: "Space", shiftKey: true }, ["Space"]],
    ["Space", { key: " ", code: "Space" }, ["Space"]],
    ["Ctrl+1 on a layout typing &", { key: "&", code: "Digit1", ctrlKey: true }, ["mod+&", "mod+1"]],
    ["Ctrl+1 on a layout whose digits need Shift", { key: "1", code: "Digit1", ctrlKey: true, shiftKey: true }, ["mod+1", "mod+shift+1"]],
    ["Ctrl+Shift+1 on US", { key: "!", code: "Digit1", ctrlKey: true, shiftKey: true }, ["mod+!", "mod+shift+1"]],
    ["Alt+2 twice", { key: "2", code: "Digit2", altKey: true }, ["alt+2", "alt+2"]],
    ["Alt+2 typing ™ on a Mac", { key: "™", code: "Digit2", altKey: true }, ["alt+™", "alt+2"]],
    ["AltGr+E as Ctrl+Alt", { key: "€", code: "KeyE", ctrlKey: true, altKey: true }, ["€"]],
    ["AltGr+E as the AltGraph modifier", { key: "€", code: "KeyE", modifierAltGraph: true }, ["€"]],
    ["AltGr+2 typing @ gets no digit alias", { key: "@", code: "Digit2", ctrlKey: true, altKey: true }, ["@"]],
    ["Ctrl+Alt+A is not mod+a", { key: "a", code: "KeyA", ctrlKey: true, altKey: true }, ["a"]],
    ["Shift+/ reads as ?", { key: "/", code: "Digit7", shiftKey: true }, ["?", "shift+?"]],
    ["? typed on US", { key: "?", code: "Slash", shiftKey: true }, ["?", "shift+?"]],
    ["0 and the numeric pad have no digit alias", { key: "1", code: "Numpad1", ctrlKey: true }, ["mod+1"]],
    ["Digit0 has no alias", { key: "à", code: "Digit0", ctrlKey: true }, ["mod+à"]],
    ["a plain digit", { key: "7", code: "Digit7" }, ["7"]],
    ["Ctrl+Shift+Enter", { key: "Enter", code: "Enter", ctrlKey: true, shiftKey: true }, ["mod+shift+Enter"]],
    ["Alt+Shift+Tab orders mod, shift, alt", { key: "Tab", code: "Tab", altKey: true, shiftKey: true }, ["shift+alt+Tab"]],
    ["Ctrl+Alt+Shift+ArrowUp as AltGr", { key: "ArrowUp", code: "ArrowUp", ctrlKey: true, altKey: true, shiftKey: true }, ["shift+ArrowUp"]],
    ["ß keeps its case under Shift", { key: "ß", code: "Minus", shiftKey: true }, ["ß", "shift+ß"]],
    ["a character outside the basic plane is one character", { key: "𝒜", code: "KeyA", shiftKey: true }, ["𝒜", "shift+𝒜"]],
    ["Escape", { key: "Escape", code: "Escape" }, ["Escape"]],
  ])("%s", (_name, init, expected) => {
    expect(comboCandidates(keydown(init))).toEqual(expected);
  });
});

describe("isTextField", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  it("counts inputs, text areas and editing hosts, not select boxes, buttons or the window", () => {
    document.body.innerHTML = `
      <input id="input"><textarea id="area"></textarea><select id="select"><option>a</option></select>
      <button id="button">b</button><div id="editor" contenteditable="true"><p id="para">x</p></div>
      <div contenteditable="true"><span id="off" contenteditable="false">y</span></div><div id="plain"></div>`;
    const byId = (id: string) => document.getElementById(id);
    expect(
      ["input", "area", "select", "button", "editor", "para", "off", "plain"].map((id) => [id, isTextField(byId(id))]),
    ).toEqual([
      ["input", true],
      ["area", true],
      ["select", false],
      ["button", false],
      ["editor", true],
      ["para", true],
      ["off", false],
      ["plain", false],
    ]);
    expect(isTextField(null)).toBe(false);
    expect(isTextField(window)).toBe(false);
    expect(isTextField(document)).toBe(false);
  });
});

describe("applyKeyMap", () => {
  it("takes the first candidate that has a handler, global before plain", () => {
    const calls: string[] = [];
    const map: KeyMap = {
      J: () => calls.push("J"),
      "shift+J": () => calls.push("shift+J"),
      "mod+1": () => calls.push("mod+1"),
      "global:mod+1": () => calls.push("global:mod+1"),
    };
    applyKeyMap(map, keydown({ key: "J", code: "KeyJ", shiftKey: true }));
    applyKeyMap({ "shift+J": map["shift+J"]! }, keydown({ key: "J", code: "KeyJ", shiftKey: true }));
    applyKeyMap(map, keydown({ key: "&", code: "Digit1", ctrlKey: true }));
    expect(calls).toEqual(["J", "shift+J", "global:mod+1"]);
  });

  it("does not take Object's own members for bindings", () => {
    expect(applyKeyMap({}, keydown({ key: "constructor", code: "" }))).toBe(false);
    expect(applyKeyMap({}, keydown({ key: "toString", code: "" }))).toBe(false);
  });
});

describe("useKeyBindings", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  const press = (target: EventTarget, init: KeyboardEventInit) => {
    const event = keydown(init);
    target.dispatchEvent(event);
    return event;
  };

  function Field({ map }: { map: KeyMap }) {
    useKeyBindings(map);
    return (
      <div>
        <div data-testid="editor" contentEditable suppressContentEditableWarning>
          reply
        </div>
        <input data-testid="search" />
        <select data-testid="select">
          <option>one</option>
        </select>
        <button data-testid="button">b</button>
      </div>
    );
  }

  it("in the reply editor answers global bindings only, outside it plain ones too", () => {
    const calls: string[] = [];
    const map: KeyMap = {
      z: () => calls.push("z"),
      "global:Escape": () => calls.push("Escape"),
      "global:mod+f": () => calls.push("mod+f"),
      e: () => calls.push("e"),
    };
    const { getByTestId } = render(<Field map={map} />);
    const editor = getByTestId("editor");
    press(editor, { key: "z", code: "KeyZ" });
    press(editor, { key: "e", code: "KeyE" });
    press(editor, { key: "Escape", code: "Escape" });
    press(editor, { key: "f", code: "KeyF", ctrlKey: true });
    press(getByTestId("search"), { key: "z", code: "KeyZ" });
    expect(calls).toEqual(["Escape", "mod+f"]);

    calls.length = 0;
    press(getByTestId("select"), { key: "z", code: "KeyZ" });
    press(getByTestId("button"), { key: "e", code: "KeyE" });
    press(document.body, { key: "z", code: "KeyZ" });
    expect(calls).toEqual(["z", "e", "z"]);
  });

  it("leaves default handling to the handler", () => {
    const map: KeyMap = {
      j: () => {},
      k: (event) => event.preventDefault(),
    };
    renderHook(() => useKeyBindings(map));
    expect(press(document.body, { key: "j", code: "KeyJ" }).defaultPrevented).toBe(false);
    expect(press(document.body, { key: "k", code: "KeyK" }).defaultPrevented).toBe(true);
    expect(press(document.body, { key: "x", code: "KeyX" }).defaultPrevented).toBe(false);
  });

  it("keeps one listener that follows the latest map and enabled flag, and none after unmount", () => {
    const add = vi.spyOn(window, "addEventListener");
    const remove = vi.spyOn(window, "removeEventListener");
    const first = vi.fn();
    const second = vi.fn();
    const { rerender, unmount } = renderHook(({ map, enabled }) => useKeyBindings(map, enabled), {
      initialProps: { map: { j: first } as KeyMap, enabled: true },
    });
    press(document.body, { key: "j", code: "KeyJ" });
    rerender({ map: { j: second }, enabled: true });
    press(document.body, { key: "j", code: "KeyJ" });
    rerender({ map: { j: second }, enabled: false });
    press(document.body, { key: "j", code: "KeyJ" });
    rerender({ map: { j: second }, enabled: true });
    press(document.body, { key: "j", code: "KeyJ" });
    unmount();
    press(document.body, { key: "j", code: "KeyJ" });

    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(2);
    const keydownCalls = (spy: typeof add) => spy.mock.calls.filter(([type]) => type === "keydown").length;
    expect(keydownCalls(add)).toBe(3);
    expect(keydownCalls(remove)).toBe(3);
  });

  it("runs every registration in order, each taking its own first match", () => {
    const calls: string[] = [];
    renderHook(() => {
      useKeyBindings({ "global:Escape": () => calls.push("frame Escape"), z: () => calls.push("frame z") });
      useKeyBindings({ "global:Escape": () => calls.push("zen Escape") });
    });
    press(document.body, { key: "Escape", code: "Escape" });
    press(document.body, { key: "z", code: "KeyZ" });
    expect(calls).toEqual(["frame Escape", "zen Escape", "frame z"]);
  });
});
