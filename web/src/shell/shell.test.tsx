import { createMemoryHistory } from "@tanstack/react-router";
import { describe, expect, it, vi } from "vitest";
import { i18n, renderMessage } from "../locales";
import { DebugLog } from "../core/debugLog";
import { activateLocale, getInitialLocale, LOCALE_STORAGE_KEY } from "./locale";
import { chooseRoot } from "./rootChoice";
import { createAppRouter, mailSearch } from "./router";

function withBrowserLanguage(language: string): void {
  vi.spyOn(navigator, "language", "get").mockReturnValue(language);
}

describe("locale choice", () => {
  it.each([
    { stored: null, browser: "de-AT", chosen: "de" },
    { stored: null, browser: "pt-BR", chosen: "en" },
    { stored: null, browser: "SV-se", chosen: "sv" },
    { stored: null, browser: "", chosen: "en" },
    { stored: "fi", browser: "de-AT", chosen: "fi" },
    { stored: "pt", browser: "nb-NO", chosen: "nb" },
  ])("stored $stored, browser '$browser' → $chosen", ({ stored, browser, chosen }) => {
    localStorage.clear();
    if (stored !== null) localStorage.setItem(LOCALE_STORAGE_KEY, stored);
    withBrowserLanguage(browser);
    expect(getInitialLocale()).toBe(chosen);
  });

  it("takes unreadable storage for nothing stored", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    withBrowserLanguage("da-DK");
    expect(getInitialLocale()).toBe("da");
  });

  it("shows English for a code without a catalogue but remembers the code asked for", () => {
    localStorage.clear();
    activateLocale("pt");
    expect(i18n.locale).toBe("en");
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe("pt");

    activateLocale("sv");
    expect(i18n.locale).toBe("sv");
    expect(renderMessage("update.available")).toBe("Uppdatering tillgänglig");
  });

  it("activates even when storage refuses the write", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(() => activateLocale("fi")).not.toThrow();
    expect(i18n.locale).toBe("fi");
  });
});

describe("debug ring", () => {
  it("keeps the newest 100 entries, oldest first, and tells listeners of pushes and clears", () => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    const ring = new DebugLog();
    const listener = vi.fn();
    const unsubscribe = ring.subscribe(listener);

    for (let i = 1; i <= 101; i += 1) ring.push("nav", `step ${i}`);

    const entries = ring.snapshot();
    expect(entries).toHaveLength(100);
    expect(entries[0]!.label).toBe("step 2");
    expect(entries.at(-1)!.label).toBe("step 101");
    expect(listener).toHaveBeenCalledTimes(101);

    ring.clear();
    expect(ring.snapshot()).toEqual([]);
    expect(listener).toHaveBeenCalledTimes(102);

    unsubscribe();
    ring.push("nav", "after");
    expect(listener).toHaveBeenCalledTimes(102);
  });

  it("logs each push with its kind and label, and the data or an empty text", () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => undefined);
    const ring = new DebugLog();
    ring.push("click", "archive", { id: 7 });
    ring.push("key", "j");
    expect(info.mock.calls).toEqual([
      ["[ui-v2][click] archive", { id: 7 }],
      ["[ui-v2][key] j", ""],
    ]);
    expect(ring.snapshot()[1]).not.toHaveProperty("data");
  });
});

describe("root choice", () => {
  it.each([
    ["?thread=t1&account=a1", "thread-popout"],
    ["?thread=t1&account=a1&compose=1", "thread-popout"],
    ["?thread=t1", "routed"],
    ["?compose=1", "compose-popout"],
    ["?compose", "compose-popout"],
    ["?account=a1&compose=", "compose-popout"],
    ["", "routed"],
  ])("%s → %s", (search, kind) => {
    expect(chooseRoot(search)).toBe(kind);
  });
});

describe("routes", () => {
  async function settle(path: string): Promise<{ pathname: string }> {
    const router = createAppRouter(createMemoryHistory({ initialEntries: [path] }));
    await router.load();
    return { pathname: router.state.location.pathname };
  }

  it.each([
    ["/", "/v2"],
    ["/settings", "/settings/general"],
    ["/settings/accounts", "/settings/accounts"],
    ["/help", "/help/getting-started"],
    ["/mail/INBOX/thread/t9", "/mail/INBOX/thread/t9"],
    ["/calendar", "/calendar"],
  ])("%s settles on %s before any page loads", async (path, expected) => {
    expect((await settle(path)).pathname).toBe(expected);
  });

  it.each([
    [{ q: "invoice", category: "Updates" }, { q: "invoice", category: "Updates" }],
    [{ q: "", category: "Spam", x: 1 }, {}],
    [{ q: 5, category: "Primary" }, { category: "Primary" }],
  ])("the mail lists read the search %o as %o", (search, kept) => {
    expect(mailSearch(search)).toEqual(kept);
  });
});
