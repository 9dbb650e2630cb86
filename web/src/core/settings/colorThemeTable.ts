/**
 * The accent colour themes the user can choose in the settings. The table lives below the stores
 * because the UI store accepts only these ids for the setting `color_theme`, and the views draw
 * with the same rows.
 */

/** The five accent colours one theme gives in one of the two UI modes. */
export interface ThemeColors {
  accent: string;
  accentHover: string;
  accentLight: string;
  bgSelected: string;
  sidebarActive: string;
}

export interface ColorTheme {
  id: string;
  /** Shown as the swatch button's title in the settings. */
  name: string;
  /** The swatch button's colour: the light accent. */
  swatch: string;
  light: ThemeColors;
  dark: ThemeColors;
}

const colors = (accent: string, accentHover: string, accentLight: string, bgSelected: string, sidebarActive: string) => ({
  accent,
  accentHover,
  accentLight,
  bgSelected,
  sidebarActive,
});

/** Every theme, in the order the settings show them; indigo first, as the default. */
export const COLOR_THEME_TABLE = [
  {
    id: "indigo",
    name: "Indigo",
    swatch: "#4f46e5",
    light: colors("#4f46e5", "#4338ca", "#e0e7ff", "rgba(224, 231, 255, 0.65)", "#4f46e5"),
    dark: colors("#818cf8", "#6366f1", "#312e81", "rgba(30, 58, 95, 0.55)", "#818cf8"),
  },
  {
    id: "rose",
    name: "Rose",
    swatch: "#e11d48",
    light: colors("#e11d48", "#be123c", "#ffe4e6", "rgba(255, 228, 230, 0.65)", "#e11d48"),
    dark: colors("#fb7185", "#f43f5e", "#4c0519", "rgba(76, 5, 25, 0.55)", "#fb7185"),
  },
  {
    id: "emerald",
    name: "Emerald",
    swatch: "#059669",
    light: colors("#059669", "#047857", "#d1fae5", "rgba(209, 250, 229, 0.65)", "#059669"),
    dark: colors("#34d399", "#10b981", "#064e3b", "rgba(6, 78, 59, 0.55)", "#34d399"),
  },
  {
    id: "amber",
    name: "Amber",
    swatch: "#d97706",
    light: colors("#d97706", "#b45309", "#fef3c7", "rgba(254, 243, 199, 0.65)", "#d97706"),
    dark: colors("#fbbf24", "#f59e0b", "#78350f", "rgba(120, 53, 15, 0.55)", "#fbbf24"),
  },
  {
    id: "sky",
    name: "Sky",
    swatch: "#0284c7",
    light: colors("#0284c7", "#0369a1", "#e0f2fe", "rgba(224, 242, 254, 0.65)", "#0284c7"),
    dark: colors("#38bdf8", "#0ea5e9", "#0c4a6e", "rgba(12, 74, 110, 0.55)", "#38bdf8"),
  },
  {
    id: "violet",
    name: "Violet",
    swatch: "#7c3aed",
    light: colors("#7c3aed", "#6d28d9", "#ede9fe", "rgba(237, 233, 254, 0.65)", "#7c3aed"),
    dark: colors("#a78bfa", "#8b5cf6", "#2e1065", "rgba(46, 16, 101, 0.55)", "#a78bfa"),
  },
  {
    id: "orange",
    name: "Orange",
    swatch: "#ea580c",
    light: colors("#ea580c", "#c2410c", "#ffedd5", "rgba(255, 237, 213, 0.65)", "#ea580c"),
    dark: colors("#fb923c", "#f97316", "#7c2d12", "rgba(124, 45, 18, 0.55)", "#fb923c"),
  },
  {
    id: "slate",
    name: "Slate",
    swatch: "#475569",
    light: colors("#475569", "#334155", "#e2e8f0", "rgba(226, 232, 240, 0.65)", "#475569"),
    dark: colors("#94a3b8", "#64748b", "#1e293b", "rgba(30, 41, 59, 0.55)", "#94a3b8"),
  },
] as const satisfies readonly ColorTheme[];

export type ColorThemeId = (typeof COLOR_THEME_TABLE)[number]["id"];

/** The style sheet's own accent colours are indigo's, so this theme needs no overrides. */
export const DEFAULT_COLOR_THEME_ID: ColorThemeId = "indigo";

/** The theme of that id; an id outside the table, or none, gives the default theme. */
export function getColorTheme(id: string | null | undefined): ColorTheme {
  const found = COLOR_THEME_TABLE.find((theme) => theme.id === id);
  if (found) return found;
  return COLOR_THEME_TABLE.find((theme) => theme.id === DEFAULT_COLOR_THEME_ID)!;
}
