import { COLOR_THEME_TABLE, getColorTheme, type ColorTheme, type ThemeColors } from "../core/settings/colorThemeTable";

/** The accent colour themes, in the order the settings draw their swatches. */
export const COLOR_THEMES: readonly ColorTheme[] = COLOR_THEME_TABLE;

export { getColorTheme };
export type { ColorTheme, ThemeColors };
