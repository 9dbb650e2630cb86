/**
 * The main window around a kit page of the browser tests: its style sheets and its appearance
 * switches. The kit's dialogs are shown over that window, so their pages are judged beside its
 * rules; the kit itself never loads them.
 */
import "../app/frame/styles";
import { applyAppearance, type Appearance } from "../shell/appearance";

export type { Appearance };

/** Sets the display preferences as the settings would, under a light desktop scheme. */
export function showAppearance(a: Appearance): void {
  applyAppearance(a, false);
}
