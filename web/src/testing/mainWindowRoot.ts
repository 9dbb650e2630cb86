import { createRoot, type Root } from "react-dom/client";

/** The whole viewport on the window's background and text colours. */
export const WHOLE_WINDOW = "position:fixed;inset:0;background:var(--v2-bg);color:var(--v2-text)";

export interface MainWindowRoot {
  container: HTMLDivElement;
  root: Root;
  /** Swaps the palette the way the frame does, on the root element. */
  setDark(dark: boolean): void;
}

/**
 * The main window's root element for a browser test page: the window's style sheet and palette
 * apply inside it (`data-ui="v2"`), laid out as `style` says.
 */
export function mountMainWindowRoot(style: string = WHOLE_WINDOW): MainWindowRoot {
  const container = document.createElement("div");
  container.dataset.ui = "v2";
  container.style.cssText = style;
  document.body.appendChild(container);
  return {
    container,
    root: createRoot(container),
    setDark: (dark) => {
      container.classList.toggle("v2-dark", dark);
    },
  };
}
