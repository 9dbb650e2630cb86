/**
 * The global map through the real matcher, with synthetic key presses that carry both the typed
 * key and the physical key code. The mail map needs the whole frame and is tested with it
 * (PrototypeApp.test.tsx).
 */
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import { toastHub } from "../../core/toastHub";
import { i18n } from "../../locales";
import { useKeyBindings } from "../chrome/useKeyBindings";
import type { Section } from "./frameState";
import { globalKeyMap, type GlobalKeyContext } from "./keyMaps";

const printer = vi.hoisted(() => ({ printThread: vi.fn<(accountId: string, threadId: string, locale?: string) => Promise<boolean>>() }));
vi.mock("../print/printThread", () => printer);

function setup(patch: Partial<GlobalKeyContext> = {}) {
  const calls: string[] = [];
  const context: GlobalKeyContext = {
    section: "mail",
    accountId: "acc1",
    activeThreadId: "t1",
    accountIds: ["acc1", "acc2"],
    setSection: (section: Section) => calls.push(`section:${section}`),
    openSettings: () => calls.push("settings"),
    switchAccount: (id) => calls.push(`account:${id}`),
    ...patch,
  };
  const map = globalKeyMap(() => context);
  renderHook(() => useKeyBindings(map));
  return calls;
}

/** Dispatches a key press from `target` (the window by default) and answers whether its default was prevented. */
function press(init: KeyboardEventInit, target: EventTarget = window): boolean {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  act(() => void target.dispatchEvent(event));
  return event.defaultPrevented;
}

beforeEach(() => toastHub.clear());
afterEach(() => {
  document.body.replaceChildren();
  i18n.activate("en");
});

describe("sections, settings and accounts", () => {
  it.each([
    { what: "Ctrl+1", init: { ctrlKey: true, key: "1", code: "Digit1" }, calls: ["section:mail"] },
    { what: "Cmd+4", init: { metaKey: true, key: "4", code: "Digit4" }, calls: ["section:files"] },
    { what: "Ctrl+1 typing & (digits need Shift)", init: { ctrlKey: true, key: "&", code: "Digit1" }, calls: ["section:mail"] },
    { what: "Ctrl+2 on the numeric pad", init: { ctrlKey: true, key: "2", code: "Numpad2" }, calls: ["section:calendar"] },
    { what: "Ctrl+5", init: { ctrlKey: true, key: "5", code: "Digit5" }, calls: [] },
    { what: "1 alone", init: { key: "1", code: "Digit1" }, calls: [] },
    { what: "AltGr+3 as Ctrl+Alt", init: { ctrlKey: true, altKey: true, key: "£", code: "Digit3" }, calls: [] },
    { what: "Ctrl+Shift+3", init: { ctrlKey: true, shiftKey: true, key: "#", code: "Digit3" }, calls: [] },
    { what: "Ctrl+,", init: { ctrlKey: true, key: ",", code: "Comma" }, calls: ["settings"] },
    { what: "Alt+2", init: { altKey: true, key: "2", code: "Digit2" }, calls: ["account:acc2"] },
    { what: "Alt+1 on a layout where it types another character", init: { altKey: true, key: "¡", code: "Digit1" }, calls: ["account:acc1"] },
    { what: "Alt+3 with two accounts", init: { altKey: true, key: "3", code: "Digit3" }, calls: [] },
  ])("$what → $calls", ({ init, calls }) => {
    const made = setup();
    press(init);
    expect(made).toEqual(calls);
  });

  it("switch sections from a text field, where the account keys are the field's", () => {
    const calls = setup();
    const field = document.body.appendChild(document.createElement("input"));
    expect(press({ ctrlKey: true, key: "3", code: "Digit3" }, field)).toBe(true);
    expect(press({ altKey: true, key: "1", code: "Digit1" }, field)).toBe(false);
    expect(calls).toEqual(["section:tasks"]);
  });

  it("take the browser's handling of the keys they own, even when there is nothing to switch to", () => {
    setup({ accountIds: ["acc1"] });
    expect(press({ ctrlKey: true, key: "2", code: "Digit2" })).toBe(true);
    expect(press({ altKey: true, key: "3", code: "Digit3" })).toBe(true);
    expect(press({ ctrlKey: true, key: "k", code: "KeyK" })).toBe(false);
  });
});

describe("printing", () => {
  const toasts = () => toastHub.snapshot().map((t) => ({ kind: t.kind, title: t.title, body: t.body, durationMs: t.durationMs }));
  const HINT = { kind: "info", title: "Open a conversation to print it", body: "", durationMs: 3500 };

  it.each([
    { what: "no open conversation", patch: { activeThreadId: null } },
    { what: "no account", patch: { accountId: null } },
    { what: "another section", patch: { section: "calendar" as const } },
  ])("with $what asks for a conversation and loads nothing", async ({ patch }) => {
    setup(patch);
    expect(press({ ctrlKey: true, key: "p", code: "KeyP" })).toBe(true);
    await backgroundSettledForTests();
    expect(toasts()).toEqual([HINT]);
    expect(printer.printThread).not.toHaveBeenCalled();
  });

  it("prints the open conversation in the interface language, even from a text field", async () => {
    printer.printThread.mockResolvedValue(true);
    i18n.activate("de");
    setup();
    const field = document.body.appendChild(document.createElement("textarea"));
    press({ ctrlKey: true, key: "p", code: "KeyP" }, field);
    await backgroundSettledForTests();
    expect(printer.printThread.mock.calls).toEqual([["acc1", "t1", "de"]]);
    expect(toasts()).toEqual([]);
  });

  it("reports a failed print as an error with an empty body", async () => {
    printer.printThread.mockRejectedValue(new Error("database is locked"));
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    setup();
    press({ ctrlKey: true, key: "p", code: "KeyP" });
    await backgroundSettledForTests();
    expect(toasts()).toEqual([{ kind: "error", title: "Could not print the thread", body: "", durationMs: 10_000 }]);
  });
});
