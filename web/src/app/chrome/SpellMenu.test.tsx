import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../../host";
import { FakeBridge } from "../../host/fakeBridge";
import { SPELL_MENU_EVENT, type SpellMenuPayload } from "../../host/spell";
import { activateCatalogue } from "../../locales";
import { takeRichPaste } from "../compose/editor/richPaste";
import { SpellMenu, spellMenuPosition } from "./SpellMenu";
import { TextContextMenu } from "./TextContextMenu";

let host: FakeBridge;
beforeEach(() => {
  host = new FakeBridge();
  setBridgeForTests(host);
  activateCatalogue("en");
  Object.assign(window, { innerWidth: 1200, innerHeight: 800, devicePixelRatio: 1 });
});
afterEach(() => {
  cleanup();
  document.body.innerHTML = "";
  takeRichPaste();
});

const payload = (over: Partial<SpellMenuPayload> = {}): SpellMenuPayload => ({
  x: 100,
  y: 100,
  suggestions: [],
  add_to_dictionary: null,
  cut: null,
  copy: null,
  paste: null,
  debug_items: [],
  ...over,
});

const selects = () => host.calls.filter((c) => c.name === "spell_menu_select").map((c) => (c.args as { commandId: number }).commandId);
const items = () => screen.queryAllByRole("menuitem").map((b) => b.textContent);
const send = (p: SpellMenuPayload) => act(() => void host.emit(SPELL_MENU_EVENT, p));

/** A focused text area holding `value`, with the caret or selection at [start, end). */
function field(value: string, start: number, end = start): HTMLTextAreaElement {
  const area = document.createElement("textarea");
  area.value = value;
  document.body.appendChild(area);
  area.focus();
  area.setSelectionRange(start, end);
  return area;
}

describe("SpellMenu", () => {
  it("offers paste twice with one id when the host offers only paste and there is no word", async () => {
    render(<SpellMenu />);
    await send(payload({ paste: 7 }));
    expect(items()).toEqual(["Paste", "Paste with formatting"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Paste with formatting" }));
    expect(takeRichPaste()).toBe(true);
    await send(payload({ paste: 7 }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Paste" }));
    expect(takeRichPaste()).toBe(false);
    expect(selects()).toEqual([7, 7]);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("answers -1 at once and shows nothing without an item or a word", async () => {
    const secret = document.createElement("input");
    secret.type = "password";
    secret.value = "hunter2";
    document.body.appendChild(secret);
    secret.focus();
    render(<SpellMenu />);
    await send(payload());
    expect(screen.queryByRole("menu")).toBeNull();
    expect(selects()).toEqual([-1]);
    expect(host.calls.map((c) => c.name)).toEqual(["spell_menu_select"]);
  });

  it("shows the host's suggestions, add and clipboard items in order and answers the chosen id", async () => {
    field("I recieve mail", 4);
    render(<SpellMenu />);
    await send(payload({ suggestions: [{ id: 100, label: "receive" }, { id: 101, label: "relieve" }], add_to_dictionary: 4, cut: 1, copy: 2, paste: 3 }));
    expect(items()).toEqual(["receive", "relieve", "Add to dictionary", "Cut", "Copy", "Paste", "Paste with formatting"]);
    expect(screen.getAllByRole("separator")).toHaveLength(2);
    // The host's suggestions are the answer: the page asks for none of its own.
    expect(host.calls.some((c) => c.name === "spell_suggest")).toBe(false);
    fireEvent.click(screen.getByRole("menuitem", { name: "relieve" }));
    await send(payload({ suggestions: [{ id: 100, label: "receive" }], add_to_dictionary: 4 }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Add to dictionary" }));
    expect(selects()).toEqual([101, 4]);
    expect(host.calls.some((c) => c.name === "spell_add_word")).toBe(false);
  });

  it("fetches suggestions for the word at the caret and replaces the range fixed at opening", async () => {
    host.handle("spell_suggest", () => ["receive", "relieve"]);
    const area = field("I recieve mail", 5);
    render(<SpellMenu />);
    await send(payload({ cut: 1, copy: 2, paste: 3 }));
    await waitFor(() => expect(items()).toEqual(["receive", "relieve", "Add to dictionary", "Cut", "Copy", "Paste", "Paste with formatting"]));
    expect(host.calls.find((c) => c.name === "spell_suggest")?.args).toEqual({ word: "recieve", langs: ["en-US", "sv-SE"] });
    area.setSelectionRange(0, 1); // the user's selection moves on; the word's place does not
    fireEvent.click(screen.getByRole("menuitem", { name: "receive" }));
    expect(area.value).toBe("I receive mail");
    expect(selects()).toEqual([-1]);
  });

  it("adds its own word through spell_add_word and answers -1", async () => {
    host.handle("spell_suggest", () => ["Dariv"]);
    host.handle("spell_add_word", () => Promise.reject("refused"));
    activateCatalogue("de");
    field("Darivv", 2);
    render(<SpellMenu />);
    await send(payload());
    const add = await screen.findByRole("menuitem", { name: "Zum Wörterbuch hinzufügen" });
    fireEvent.click(add);
    expect(host.calls.find((c) => c.name === "spell_add_word")?.args).toEqual({ word: "Darivv", langs: ["de-DE", "sv-SE", "en-US"] });
    expect(selects()).toEqual([-1]);
  });

  it("hides add to dictionary when its own lookup finds nothing or fails", async () => {
    host.handle("spell_suggest", () => Promise.reject("no checker"));
    field("Darivv", 2);
    render(<SpellMenu />);
    await send(payload({ copy: 2 }));
    await waitFor(() => expect(host.calls.some((c) => c.name === "spell_suggest")).toBe(true));
    expect(items()).toEqual(["Copy"]);
  });

  it("drops a lookup's answer that arrives for an older menu", async () => {
    let answerFirst: (v: string[]) => void = () => undefined;
    host.handle("spell_suggest", () => new Promise<string[]>((resolve) => (answerFirst = resolve)));
    field("recieve", 2);
    render(<SpellMenu />);
    await send(payload({ x: 10, y: 10, copy: 2 }));
    host.handle("spell_suggest", () => new Promise(() => undefined));
    await send(payload({ x: 50, y: 60, copy: 2 }));
    await act(async () => answerFirst(["receive"]));
    expect(items()).toEqual(["Copy"]);
  });

  it.each([
    ["a click beside it", (layer: Element) => fireEvent.click(layer)],
    ["a right-click beside it", (layer: Element) => fireEvent.contextMenu(layer)],
  ])("answers -1 for %s", async (_name, act2) => {
    render(<SpellMenu />);
    await send(payload({ copy: 2 }));
    act2(screen.getByTestId("spell-menu-layer"));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(selects()).toEqual([-1]);
  });

  it("takes Escape before every other key handler and answers -1", async () => {
    const heard: string[] = [];
    const note = (where: string) => () => heard.push(where);
    window.addEventListener("keydown", note("window"));
    document.addEventListener("keydown", note("document capture"), true);
    render(<SpellMenu />);
    await send(payload({ copy: 2 }));
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(heard).toEqual([]);
    expect(selects()).toEqual([-1]);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(heard).toEqual(["document capture", "window"]);
    expect(selects()).toEqual([-1]);
  });

  it("places the menu by the pixel ratio and keeps it inside the window", async () => {
    expect(spellMenuPosition({ x: 900, y: 600 }, 3, { width: 1200, height: 800, pixelRatio: 1.5 })).toEqual({ left: 600, top: 402 });
    expect(spellMenuPosition({ x: 900, y: 600 }, 3, { width: 700, height: 420, pixelRatio: 1.5 })).toEqual({ left: 482, top: 297 });
    expect(spellMenuPosition({ x: 30, y: 40 }, 1, { width: 700, height: 420, pixelRatio: 0 })).toEqual({ left: 30, top: 42 });
    Object.assign(window, { devicePixelRatio: 1.5 });
    render(<SpellMenu />);
    await send(payload({ x: 900, y: 600, copy: 2 }));
    const menu = screen.getByRole("menu");
    expect([menu.style.left, menu.style.top]).toEqual(["600px", "402px"]);
  });
});

describe("TextContextMenu", () => {
  function selectText(node: Node) {
    const range = document.createRange();
    range.selectNodeContents(node);
    window.getSelection()?.removeAllRanges();
    window.getSelection()?.addRange(range);
  }

  it("offers Copy for selected message text and writes it to the clipboard", async () => {
    document.body.innerHTML = `<p id="body"> Hello there </p><img id="pic" src="data:,"><span data-recip-chip><b id="chip">a@b.se</b></span><input id="in" value="x">`;
    render(<TextContextMenu />);
    selectText(document.getElementById("body")!);
    for (const id of ["pic", "chip", "in"]) {
      fireEvent.contextMenu(document.getElementById(id)!);
      expect(screen.queryByRole("menu")).toBeNull();
    }
    fireEvent.contextMenu(document.getElementById("body")!, { clientX: 40, clientY: 50 });
    fireEvent.click(screen.getByRole("menuitem", { name: "Copy" }));
    await waitFor(() => expect(host.calls.map((c) => [c.name, (c.args as { text?: string }).text])).toEqual([["plugin:clipboard|write_text", "Hello there"]]));
    window.getSelection()?.removeAllRanges();
    fireEvent.contextMenu(document.getElementById("body")!);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});
