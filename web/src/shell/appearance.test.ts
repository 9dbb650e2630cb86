import { describe, expect, it } from "vitest";
import type { ColorThemeEntry } from "../kit/colorThemes";
import { applyAppearance, type Appearance } from "./appearance";

const variant = (tag: string) => ({
  accent: `${tag}-a`,
  accentHover: `${tag}-h`,
  accentLight: `${tag}-l`,
  bgSelected: `${tag}-s`,
  sidebarActive: `${tag}-sa`,
});
const table: ColorThemeEntry[] = [
  { id: "indigo", name: "Indigo", swatch: "", light: variant("il"), dark: variant("id") },
  { id: "rose", name: "Rose", swatch: "", light: variant("rl"), dark: variant("rd") },
];

const base: Appearance = { theme: "light", fontScale: "default", reduceMotion: false, colorTheme: "indigo" };

describe("document appearance", () => {
  it.each([
    { theme: "dark", prefersDark: false, dark: true },
    { theme: "light", prefersDark: true, dark: false },
    { theme: "system", prefersDark: true, dark: true },
    { theme: "system", prefersDark: false, dark: false },
  ] as const)("theme $theme with a dark desktop $prefersDark → dark $dark", ({ theme, prefersDark, dark }) => {
    const root = document.createElement("html");
    applyAppearance({ ...base, theme, colorTheme: "rose" }, prefersDark, root, table);
    expect(root.classList.contains("dark")).toBe(dark);
    expect(root.style.getPropertyValue("--color-accent")).toBe(dark ? "rd-a" : "rl-a");
  });

  it("keeps exactly one font-scale class and follows reduce motion", () => {
    const root = document.createElement("html");
    applyAppearance({ ...base, fontScale: "large", reduceMotion: true }, false, root, table);
    applyAppearance({ ...base, fontScale: "xlarge", reduceMotion: true }, false, root, table);
    expect([...root.classList].filter((c) => c.startsWith("font-scale-"))).toEqual(["font-scale-xlarge"]);
    expect(root.classList.contains("reduce-motion")).toBe(true);
    applyAppearance(base, false, root, table);
    expect(root.classList.contains("reduce-motion")).toBe(false);
  });

  it("sets the five accent properties for a colour theme and removes them again for indigo", () => {
    const root = document.createElement("html");
    applyAppearance({ ...base, colorTheme: "rose" }, false, root, table);
    const properties = ["--color-accent", "--color-accent-hover", "--color-accent-light", "--color-bg-selected", "--color-sidebar-active"];
    expect(properties.map((p) => root.style.getPropertyValue(p))).toEqual(["rl-a", "rl-h", "rl-l", "rl-s", "rl-sa"]);
    applyAppearance(base, false, root, table);
    expect(properties.map((p) => root.style.getPropertyValue(p))).toEqual(["", "", "", "", ""]);
  });
});
