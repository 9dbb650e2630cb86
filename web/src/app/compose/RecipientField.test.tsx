import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { addContact } from "../../core/data/contacts";
import { toastHub } from "../../core/toastHub";
import { setBridgeForTests } from "../../host";
import { FakeBridge } from "../../host/fakeBridge";
import { CatalogueProvider } from "../../locales";
import type * as SuggestModule from "../../services/recipientSuggest";
import type { RecipientSuggestion } from "../../services/recipientSuggest";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import type { Recipient } from "./composeRecords";
import { RecipientField } from "./RecipientField";

// The field's timing contract needs answers that arrive when the test says; the suggestion source
// itself runs on a real database in its own tests, and once here at the end.
const suggest = vi.hoisted(() => ({ fn: vi.fn<typeof SuggestModule.suggestRecipients>() }));
vi.mock("../../services/recipientSuggest", async (importOriginal) => ({
  ...(await importOriginal<typeof SuggestModule>()),
  suggestRecipients: suggest.fn,
}));

useSqliteHost({ migrated: true });
const log = captureConsole();
beforeEach(() => {
  suggest.fn.mockReset();
});

interface Deferred {
  resolve(hits: RecipientSuggestion[]): void;
  reject(e: unknown): void;
}

/** Each search waits until the test answers it. */
function pendingSearches(): Deferred[] {
  const pending: Deferred[] = [];
  suggest.fn.mockImplementation(
    () =>
      new Promise<RecipientSuggestion[]>((resolve, reject) => {
        pending.push({ resolve, reject });
      }),
  );
  return pending;
}

const local = (email: string, displayName: string, frequency = 1): RecipientSuggestion => ({ email, displayName, source: "local", frequency });

/** The field with its value held as a composer holds it; every change is recorded. */
function Harness({ initial = [], changes }: { initial?: Recipient[]; changes: Recipient[][] }) {
  const [value, setValue] = useState<Recipient[]>(initial);
  return (
    <CatalogueProvider>
      <RecipientField
        label="To"
        value={value}
        onChange={(next) => {
          changes.push(next);
          setValue(next);
        }}
        accountId={null}
        placeholder="Add recipients…"
      />
    </CatalogueProvider>
  );
}

function setup(initial: Recipient[] = []) {
  const changes: Recipient[][] = [];
  const { unmount } = render(<Harness initial={initial} changes={changes} />);
  const input = screen.getByRole("combobox") as HTMLInputElement;
  return { changes, input, unmount, type: (text: string) => fireEvent.change(input, { target: { value: text } }) };
}

const chipNames = () => [...document.querySelectorAll(".v2-recip-chip-name")].map((n) => n.textContent);
const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
const settle = () => act(async () => undefined);

describe("recipient field with fake timers", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    toastHub.clear();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("searches 180 ms after the last change from two characters, with the loading row at 120 ms", async () => {
    const pending = pendingSearches();
    const { input, type } = setup();
    type("a");
    advance(1000);
    expect(suggest.fn).not.toHaveBeenCalled();
    expect(screen.queryByRole("listbox")).toBeNull();

    type("an");
    advance(119);
    expect(screen.queryByRole("listbox")).toBeNull();
    advance(1);
    expect(screen.getByRole("listbox").textContent).toBe("Searching…");
    advance(50);
    type("ann ");
    advance(179);
    expect(suggest.fn).not.toHaveBeenCalled();
    advance(1);
    expect(suggest.fn.mock.calls).toEqual([[null, "ann", 8]]);
    expect(input.getAttribute("aria-expanded")).toBe("false");

    await act(async () => pending[0]!.resolve([local("anna@x.se", "Anna", 3), local("annika@y.se", "Annika")]));
    const options = screen.getAllByRole("option");
    expect(options.map((o) => o.getAttribute("aria-selected"))).toEqual(["true", "false"]);
    expect(screen.queryByText("Searching…")).toBeNull();
    expect(input.getAttribute("aria-expanded")).toBe("true");
    expect(input.getAttribute("aria-activedescendant")).toBe(options[0]!.id);
  });

  it("shows only the newest query's answer, whatever order the answers come in", async () => {
    const pending = pendingSearches();
    const { type } = setup();
    type("abc");
    advance(180);
    type("abcd");
    advance(180);
    expect(suggest.fn.mock.calls.map((c) => c[1])).toEqual(["abc", "abcd"]);

    await act(async () => pending[1]!.resolve([local("abcd@x.se", "Newest")]));
    await act(async () => pending[0]!.resolve([local("abc@x.se", "Older")]));
    expect(screen.getAllByRole("option").map((o) => o.querySelector(".v2-recip-suggest-name")?.textContent)).toEqual(["Newest"]);
    expect(log.lines.some((l) => l.includes("stale response, dropping"))).toBe(true);
  });

  it("never lists an address already chosen, in any letter case", async () => {
    const pending = pendingSearches();
    const { type } = setup([{ name: "Anna", email: "anna@x.se" }]);
    type("an");
    advance(180);
    await act(async () => pending[0]!.resolve([local("ANNA@x.se", "Anna"), local("annika@y.se", "Annika")]));
    expect(screen.getAllByRole("option").map((o) => o.title)).toEqual(["annika@y.se"]);
  });

  it("keeps the typed text and closes the list when the search fails", async () => {
    const pending = pendingSearches();
    const { input, type } = setup();
    type("an");
    advance(180);
    await act(async () => pending[0]!.reject(new Error("database is locked")));
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(input.value).toBe("an");
  });

  it("draws each suggestion with its title, count or directory badge", async () => {
    const pending = pendingSearches();
    const { type } = setup();
    type("an");
    advance(180);
    await act(async () =>
      pending[0]!.resolve([
        local("anna@x.se", "Anna", 3),
        local("ann@y.se", "Ann", 1),
        { email: "annie@corp.se", displayName: "Annie", source: "graph", jobTitle: "Engineer" },
      ]),
    );
    const [anna, ann, annie] = screen.getAllByRole("option") as [HTMLElement, HTMLElement, HTMLElement];
    expect(anna.querySelector(".v2-recip-suggest-freq")?.textContent).toBe("×3");
    expect(anna.querySelector(".v2-recip-suggest-freq")?.getAttribute("title")).toBe("3 emails");
    expect(anna.querySelector(".v2-recip-suggest-email")?.textContent).toBe("anna@x.se");
    expect(ann.querySelector(".v2-recip-suggest-freq")).toBeNull();
    expect(annie.title).toBe("Engineer");
    expect(annie.querySelector(".v2-recip-suggest-email")?.textContent).toBe("Engineer · annie@corp.se");
    const badge = annie.querySelector(".v2-recip-suggest-source.is-graph");
    expect([badge?.textContent, badge?.getAttribute("title")]).toEqual(["directory", "From the directory"]);
    // A press on the list must not take the focus from the input (no blur commit in between).
    expect(fireEvent.mouseDown(screen.getByRole("listbox"))).toBe(false);
  });

  it("moves through the open list with the arrows, stops at the ends, and adds with Enter or Tab", async () => {
    const pending = pendingSearches();
    const { changes, input, type } = setup();
    type("an");
    advance(180);
    await act(async () => pending[0]!.resolve([local("anna@x.se", "Anna"), local("annika@y.se", "Annika")]));
    const activeName = () => document.querySelector(".v2-recip-suggest-item.is-active .v2-recip-suggest-name")?.textContent;

    fireEvent.keyDown(input, { key: "ArrowUp" });
    expect(activeName()).toBe("Anna");
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "ArrowDown" });
    expect(activeName()).toBe("Annika");
    fireEvent.mouseEnter(screen.getAllByRole("option")[0]!);
    expect(activeName()).toBe("Anna");
    expect(fireEvent.keyDown(input, { key: "Tab" })).toBe(false);
    expect(changes).toEqual([[{ name: "Anna", email: "anna@x.se" }]]);
    expect(input.value).toBe("");
    expect(screen.queryByRole("listbox")).toBeNull();

    type("an");
    advance(180);
    await act(async () => pending[1]!.resolve([local("annika@y.se", "Annika")]));
    fireEvent.click(screen.getByRole("option"));
    expect(changes.at(-1)).toEqual([
      { name: "Anna", email: "anna@x.se" },
      { name: "Annika", email: "annika@y.se" },
    ]);
  });

  it("closes the list on Escape without letting the key reach the window", async () => {
    const pending = pendingSearches();
    const { input, type } = setup();
    const windowEscape = vi.fn();
    window.addEventListener("keydown", windowEscape);
    try {
      type("an");
      advance(180);
      await act(async () => pending[0]!.resolve([local("anna@x.se", "Anna")]));
      fireEvent.keyDown(input, { key: "Escape" });
      expect(screen.queryByRole("listbox")).toBeNull();
      expect(windowEscape).not.toHaveBeenCalled();
      // Closed, the list's keys are the field's ordinary ones again: Escape goes on to the window.
      fireEvent.keyDown(input, { key: "Escape" });
      expect(windowEscape).toHaveBeenCalledTimes(1);
      // Focus brings back the suggestions held.
      fireEvent.blur(input);
      fireEvent.focus(input);
      expect(screen.getAllByRole("option")).toHaveLength(1);
    } finally {
      window.removeEventListener("keydown", windowEscape);
    }
  });

  it.each([
    { case: "a quoted name with a comma", text: '"Doe, John" <j@x.se>', key: "Enter", chip: { name: "Doe, John", email: "j@x.se" } },
    { case: "a bare address on a comma", text: "x@y.se", key: ",", chip: { name: "x", email: "x@y.se" } },
    { case: "a bare address on a semicolon", text: "x@y.se;", key: ";", chip: { name: "x", email: "x@y.se" } },
    { case: "a name before a bracketed address on Tab", text: "Eva <eva@z.se>", key: "Tab", chip: { name: "Eva", email: "eva@z.se" } },
    { case: "an address without a dot after @", text: "a@b", key: "Enter", chip: null },
    { case: "an address without a dot after @ on Tab", text: "a@b", key: "Tab", chip: null },
    { case: "two @", text: "a@b@c.se", key: ",", chip: null },
  ])("commits $case", ({ text, key, chip }) => {
    pendingSearches();
    const { changes, input, type } = setup();
    type(text);
    // The key's own effect is suppressed either way: Tab stays in the field, "," is not typed.
    expect(fireEvent.keyDown(input, { key })).toBe(false);
    expect(changes).toEqual(chip ? [[chip]] : []);
    expect(input.value).toBe(chip ? "" : text);
  });

  it("adds nothing for an address already chosen in another letter case, and clears the input", () => {
    pendingSearches();
    const { changes, input, type } = setup([{ name: "j", email: "j@x.se" }]);
    type("J@X.SE");
    fireEvent.keyDown(input, { key: "Enter" });
    expect(changes).toEqual([]);
    expect(input.value).toBe("");
  });

  it("leaves Enter alone while nothing is typed", () => {
    pendingSearches();
    const { changes, input, type } = setup();
    type("   ");
    expect(fireEvent.keyDown(input, { key: "Enter" })).toBe(true);
    expect(changes).toEqual([]);
  });

  it("drops the last chip on Backspace in an empty input only", () => {
    pendingSearches();
    const { changes, input, type } = setup([
      { name: "A", email: "a@x.se" },
      { name: "B", email: "b@x.se" },
    ]);
    type("ab");
    expect(fireEvent.keyDown(input, { key: "Backspace" })).toBe(true);
    type(" ");
    expect(fireEvent.keyDown(input, { key: "Backspace" })).toBe(true);
    expect(changes).toEqual([]);
    type("");
    expect(fireEvent.keyDown(input, { key: "Backspace" })).toBe(false);
    expect(chipNames()).toEqual(["A"]);
    fireEvent.keyDown(input, { key: "Backspace" });
    expect(chipNames()).toEqual([]);
    expect(fireEvent.keyDown(input, { key: "Backspace" })).toBe(true);
    expect(changes).toHaveLength(2);
  });

  it("commits a valid address 140 ms after leaving the field, unless the focus comes back first", () => {
    pendingSearches();
    const { changes, input, type } = setup();
    type("x@y.se");
    fireEvent.blur(input);
    advance(100);
    fireEvent.focus(input);
    advance(500);
    expect(changes).toEqual([]);

    fireEvent.blur(input);
    advance(139);
    expect(changes).toEqual([]);
    advance(1);
    expect(changes).toEqual([[{ name: "x", email: "x@y.se" }]]);

    type("not an address");
    fireEvent.blur(input);
    advance(140);
    expect(input.value).toBe("not an address");
    expect(changes).toHaveLength(1);
  });

  it("cancels its timers when it goes away", () => {
    pendingSearches();
    const { changes, input, type, unmount } = setup();
    type("x@y.se");
    fireEvent.blur(input);
    unmount();
    advance(1000);
    expect(suggest.fn).not.toHaveBeenCalled();
    expect(changes).toEqual([]);
  });

  it("removes a chip with its button without focusing the input", () => {
    pendingSearches();
    const { changes, input } = setup([
      { name: "Doe, John", email: "j@x.se" },
      { name: "Eva", email: "eva@z.se" },
    ]);
    const remove = screen.getByRole("button", { name: "Remove Doe, John" });
    expect(remove.tabIndex).toBe(-1);
    fireEvent.click(remove);
    expect(changes).toEqual([[{ name: "Eva", email: "eva@z.se" }]]);
    expect(document.activeElement).not.toBe(input);
    fireEvent.click(screen.getByRole("group", { name: "To" }));
    expect(document.activeElement).toBe(input);
  });

  it.each([
    { item: "Copy name and address", text: "Doe, John <j@x.se>", toast: "Copied" },
    { item: "Copy address", text: "j@x.se", toast: "Address copied" },
  ])("copies from the chip menu: $item", async ({ item, text, toast }) => {
    pendingSearches();
    const copied: string[] = [];
    setBridgeForTests(
      new FakeBridge().handle("plugin:clipboard|write_text", (args) => void copied.push((args as { text: string }).text)),
    );
    setup([{ name: "Doe, John", email: "j@x.se" }]);
    const chip = document.querySelector("[data-recip-chip]") as HTMLElement;
    expect(chip.title).toBe("j@x.se");
    expect(fireEvent.contextMenu(chip, { clientX: 40, clientY: 50 })).toBe(false);
    fireEvent.click(screen.getByRole("menuitem", { name: item }));
    expect(screen.queryByRole("menu")).toBeNull();
    await settle();
    expect(copied).toEqual([text]);
    expect(toastHub.snapshot().map((t) => [t.kind, t.title, t.body, t.durationMs])).toEqual([["info", toast, "", 1600]]);
  });

  it("shows nothing when the copy fails", async () => {
    pendingSearches();
    setBridgeForTests(new FakeBridge().handle("plugin:clipboard|write_text", () => Promise.reject("clipboard busy")));
    setup([{ name: "Eva", email: "eva@z.se" }]);
    fireEvent.contextMenu(document.querySelector("[data-recip-chip]")!);
    fireEvent.click(screen.getByRole("menuitem", { name: "Copy address" }));
    await settle();
    expect(toastHub.snapshot()).toEqual([]);
  });

  it("is a combo box that the browser does not correct", () => {
    pendingSearches();
    const { input } = setup();
    expect([
      input.getAttribute("aria-controls"),
      input.getAttribute("aria-autocomplete"),
      input.getAttribute("autocapitalize"),
      input.getAttribute("autocorrect"),
      input.getAttribute("spellcheck"),
      input.placeholder,
    ]).toEqual(["recip-suggest-To", "list", "off", "off", "false", "Add recipients…"]);
  });

  it("writes the typed text to the log in development builds only", async () => {
    const pending = pendingSearches();
    const { type } = setup();
    vi.stubEnv("DEV", false);
    try {
      type("secret@x.se");
      advance(180);
      await act(async () => pending[0]!.resolve([]));
      expect(JSON.stringify([vi.mocked(console.log).mock.calls, vi.mocked(console.warn).mock.calls])).not.toContain("secret");
    } finally {
      vi.unstubAllEnvs();
    }
    type("other@x.se");
    expect(log.lines.filter((l) => l.includes("other@x.se"))).toEqual(['[RecipientField] To draft change → "other@x.se" accountId: null']);
  });
});

describe("recipient field on the address book", () => {
  it("lists what the book holds and turns the chosen entry into a chip", async () => {
    const real = await vi.importActual<typeof SuggestModule>("../../services/recipientSuggest");
    suggest.fn.mockImplementation(real.suggestRecipients);
    await addContact("anna.berg@x.se", "Anna Berg");
    await addContact("bo@y.se", "Bo Annersson");
    const { changes, input, type } = setup();
    type("Ann");
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(2));
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(changes).toEqual([[{ name: "Bo Annersson", email: "bo@y.se" }]]);
  });
});
