import { DEFAULT_COLOR_THEME_ID } from "../core/settings/colorThemeTable";
import { getColorTheme } from "../kit/colorThemes";
import { useUiStore, type FontScale, type Theme } from "../stores/uiStore";
import "./appearance.css";

const FONT_SCALE_CLASSES: Record<FontScale, string> = {
  small: "font-scale-small",
  default: "font-scale-default",
  large: "font-scale-large",
  xlarge: "font-scale-xlarge",
};

const ACCENT_PROPERTIES = [
  ["--color-accent", "accent"],
  ["--color-accent-hover", "accentHover"],
  ["--color-accent-light", "accentLight"],
  ["--color-bg-selected", "bgSelected"],
  ["--color-sidebar-active", "sidebarActive"],
] as const;

// The accent once more as "r g b" channels: the view kit's utilities need them for "/5"-style opacity.
const ACCENT_CHANNELS = "--color-accent-rgb";

/** "#rrggbb" as "r g b". */
function hexChannels(hex: string): string {
  const n = Number.parseInt(hex.slice(1, 7), 16);
  return `${(n >> 16) & 255} ${(n >> 8) & 255} ${n & 255}`;
}

export interface Appearance {
  theme: Theme;
  fontScale: FontScale;
  reduceMotion: boolean;
  colorTheme: string;
}

/** Puts the display preferences on the document element, where the style sheets read them. */
export function applyAppearance(a: Appearance, prefersDark: boolean, root: HTMLElement = document.documentElement): void {
  const dark = a.theme === "dark" || (a.theme === "system" && prefersDark);
  root.classList.toggle("dark", dark);
  for (const [scale, cls] of Object.entries(FONT_SCALE_CLASSES)) root.classList.toggle(cls, scale === a.fontScale);
  root.classList.toggle("reduce-motion", a.reduceMotion);
  // An id that names no theme gets the default, like the settings that stored it.
  const theme = getColorTheme(a.colorTheme);
  if (theme.id === DEFAULT_COLOR_THEME_ID) {
    // The style sheet's own values are the default theme's; removing the overrides brings them back.
    for (const [property] of ACCENT_PROPERTIES) root.style.removeProperty(property);
    root.style.removeProperty(ACCENT_CHANNELS);
    return;
  }
  const colors = theme[dark ? "dark" : "light"];
  for (const [property, key] of ACCENT_PROPERTIES) root.style.setProperty(property, colors[key]);
  root.style.setProperty(ACCENT_CHANNELS, hexChannels(colors.accent));
}

/** Keeps the document in step with the preferences and, for "system", with the desktop's scheme. */
export function installAppearance(): () => void {
  const query = window.matchMedia?.("(prefers-color-scheme: dark)");
  const apply = () => applyAppearance(useUiStore.getState(), query?.matches ?? false);
  apply();
  const unsubscribe = useUiStore.subscribe((s, prev) => {
    if (
      s.theme !== prev.theme ||
      s.fontScale !== prev.fontScale ||
      s.reduceMotion !== prev.reduceMotion ||
      s.colorTheme !== prev.colorTheme
    )
      apply();
  });
  const onScheme = () => {
    if (useUiStore.getState().theme === "system") apply();
  };
  query?.addEventListener?.("change", onScheme);
  return () => {
    unsubscribe();
    query?.removeEventListener?.("change", onScheme);
  };
}
