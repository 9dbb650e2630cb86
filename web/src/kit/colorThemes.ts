export interface ColorThemeVariant {
  accent: string;
  accentHover: string;
  accentLight: string;
  bgSelected: string;
  sidebarActive: string;
}

export interface ColorThemeEntry {
  id: string;
  name: string;
  swatch: string;
  light: ColorThemeVariant;
  dark: ColorThemeVariant;
}

/**
 * Placeholder for the view kit's colour-theme table, which a later change fills with every
 * theme. Until then it holds only the default, which the style sheet already draws, so a lookup
 * of any other id falls back to it.
 */
export const colorThemeTable: readonly ColorThemeEntry[] = [
  {
    id: "indigo",
    name: "Indigo",
    swatch: "#4f46e5",
    light: { accent: "#4f46e5", accentHover: "#4338ca", accentLight: "#eef2ff", bgSelected: "#e0e7ff", sidebarActive: "#e0e7ff" },
    dark: { accent: "#818cf8", accentHover: "#6366f1", accentLight: "#1e1b4b", bgSelected: "#312e81", sidebarActive: "#312e81" },
  },
];

export function findColorTheme(id: string, table: readonly ColorThemeEntry[] = colorThemeTable): ColorThemeEntry {
  return table.find((t) => t.id === id) ?? table.find((t) => t.id === "indigo") ?? table[0]!;
}
