import { describe, expect, it } from "vitest";
import { COLOR_THEMES as THEME_IDS } from "../stores/uiStore";
import { COLOR_THEMES, getColorTheme } from "./colorThemes";

describe("colour themes", () => {
  it.each<[string | null | undefined, string]>([
    ["rose", "rose"],
    ["slate", "slate"],
    ["Rose", "indigo"],
    ["coral", "indigo"],
    ["", "indigo"],
    [null, "indigo"],
    [undefined, "indigo"],
  ])("getColorTheme(%o) → %s", (id, found) => {
    expect(getColorTheme(id).id).toBe(found);
  });

  it("offers eight themes, indigo first, each with its light accent as swatch; the UI store accepts exactly their ids", () => {
    expect(COLOR_THEMES.map((t) => t.id)).toEqual(["indigo", "rose", "emerald", "amber", "sky", "violet", "orange", "slate"]);
    for (const theme of COLOR_THEMES) expect(theme.swatch).toBe(theme.light.accent);
    expect(THEME_IDS).toEqual(COLOR_THEMES.map((t) => t.id));
  });

  it("holds indigo's own light and dark colours", () => {
    expect(getColorTheme("indigo").light).toEqual({
      accent: "#4f46e5",
      accentHover: "#4338ca",
      accentLight: "#e0e7ff",
      bgSelected: "rgba(224, 231, 255, 0.65)",
      sidebarActive: "#4f46e5",
    });
    expect(getColorTheme("indigo").dark).toEqual({
      accent: "#818cf8",
      accentHover: "#6366f1",
      accentLight: "#312e81",
      bgSelected: "rgba(30, 58, 95, 0.55)",
      sidebarActive: "#818cf8",
    });
  });
});
