import { afterEach, describe, expect, it, vi } from "vitest";
import { UI_DEFAULTS, useUiStore } from "../stores/uiStore";
import { applyAppearance, installAppearance, type Appearance } from "./appearance";

const ACCENT_PROPERTIES = [
  "--color-accent",
  "--color-accent-hover",
  "--color-accent-light",
  "--color-bg-selected",
  "--color-sidebar-active",
];
const ROSE_LIGHT = ["#e11d48", "#be123c", "#ffe4e6", "rgba(255, 228, 230, 0.65)", "#e11d48"];
const ROSE_DARK = ["#fb7185", "#f43f5e", "#4c0519", "rgba(76, 5, 25, 0.55)", "#fb7185"];
const NONE = ["", "", "", "", ""];

const accents = (root: HTMLElement) => ACCENT_PROPERTIES.map((p) => root.style.getPropertyValue(p));

const base: Appearance = { theme: "light", fontScale: "default", reduceMotion: false, colorTheme: "indigo" };

describe("document appearance", () => {
  it.each([
    { theme: "dark", prefersDark: false, dark: true },
    { theme: "light", prefersDark: true, dark: false },
    { theme: "system", prefersDark: true, dark: true },
    { theme: "system", prefersDark: false, dark: false },
  ] as const)("theme $theme with a dark desktop $prefersDark → dark $dark", ({ theme, prefersDark, dark }) => {
    const root = document.createElement("html");
    applyAppearance({ ...base, theme, colorTheme: "rose" }, prefersDark, root);
    expect(root.classList.contains("dark")).toBe(dark);
    expect(accents(root)).toEqual(dark ? ROSE_DARK : ROSE_LIGHT);
  });

  it("keeps exactly one font-scale class and follows reduce motion", () => {
    const root = document.createElement("html");
    applyAppearance({ ...base, fontScale: "large", reduceMotion: true }, false, root);
    applyAppearance({ ...base, fontScale: "xlarge", reduceMotion: true }, false, root);
    expect([...root.classList].filter((c) => c.startsWith("font-scale-"))).toEqual(["font-scale-xlarge"]);
    expect(root.classList.contains("reduce-motion")).toBe(true);
    applyAppearance(base, false, root);
    expect(root.classList.contains("reduce-motion")).toBe(false);
  });

  it.each(["indigo", "coral", ""])("removes the five accent properties again for %o, which draws indigo", (colorTheme) => {
    const root = document.createElement("html");
    applyAppearance({ ...base, colorTheme: "rose" }, false, root);
    expect(accents(root)).toEqual(ROSE_LIGHT);
    applyAppearance({ ...base, colorTheme }, false, root);
    expect(accents(root)).toEqual(NONE);
  });
});

describe("installed appearance", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    useUiStore.setState({ theme: UI_DEFAULTS.theme, colorTheme: UI_DEFAULTS.colorTheme });
    document.documentElement.removeAttribute("style");
    document.documentElement.className = "";
  });

  // jsdom has no media queries; this one reports the desktop's scheme and its changes.
  function desktopScheme(dark: boolean) {
    const listeners = new Set<() => void>();
    const query = {
      matches: dark,
      addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
      removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
    };
    vi.stubGlobal("matchMedia", () => query);
    return {
      switchTo(next: boolean) {
        query.matches = next;
        listeners.forEach((listener) => listener());
      },
      listeners,
    };
  }

  it("under the theme system swaps rose to its dark colours when the desktop turns dark, and stops on uninstall", () => {
    const scheme = desktopScheme(false);
    useUiStore.setState({ theme: "system", colorTheme: "rose" });
    const uninstall = installAppearance();
    const root = document.documentElement;
    expect(accents(root)).toEqual(ROSE_LIGHT);

    scheme.switchTo(true);
    expect(root.classList.contains("dark")).toBe(true);
    expect(accents(root)).toEqual(ROSE_DARK);

    useUiStore.setState({ colorTheme: "indigo" });
    expect(accents(root)).toEqual(NONE);

    uninstall();
    expect(scheme.listeners.size).toBe(0);
  });

  it("ignores the desktop's scheme under an explicit theme", () => {
    const scheme = desktopScheme(false);
    useUiStore.setState({ theme: "light", colorTheme: "rose" });
    const uninstall = installAppearance();
    scheme.switchTo(true);
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(accents(document.documentElement)).toEqual(ROSE_LIGHT);
    uninstall();
  });
});
