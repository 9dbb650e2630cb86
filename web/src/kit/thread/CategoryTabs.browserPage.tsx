/**
 * A page for the category tabs' browser tests: the strip in a pane too narrow for all four tabs,
 * under the real style sheets and the appearance switches the settings drive.
 */
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { showAppearance } from "../../testing/mainWindowLook";
import "../kit.css";
import { CategoryTabs } from "./CategoryTabs";

declare global {
  interface Window {
    categoryTabsPage: typeof categoryTabsPage;
  }
}

const container = document.createElement("div");
document.body.appendChild(container);
const root = createRoot(container);

const categoryTabsPage = {
  clicked: [] as string[],
  show(active: string, dark: boolean, width: number): void {
    showAppearance({ theme: dark ? "dark" : "light", fontScale: "default", reduceMotion: false, colorTheme: "indigo" });
    flushSync(() =>
      root.render(
        <div className="kit-root bg-bg-primary text-text-primary" style={{ width, padding: "12px 0" }} id="pane">
          <CategoryTabs
            activeCategory={active}
            unreadCounts={new Map([["Updates", 3], ["Social", 12]])}
            onCategoryChange={(c) => {
              categoryTabsPage.clicked.push(c);
              categoryTabsPage.show(c, dark, width);
            }}
          />
        </div>,
      ),
    );
  },
};

window.categoryTabsPage = categoryTabsPage;
