/**
 * A page for the CalDAV dialog's browser test: the dialog over a main-window root (light or dark),
 * and a bare `LabeledInput` with and without an error line.
 */
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "../../app/frame/styles";
import { activateCatalogue, CatalogueProvider } from "../../locales";
import { applyAppearance } from "../../shell/appearance";
import { CalDavAccountDialog } from "./CalDavAccountDialog";
import { LabeledInput } from "./LabeledInput";

declare global {
  interface Window {
    calDavPage: typeof calDavPage;
  }
}

activateCatalogue("en");

const container = document.createElement("div");
container.dataset.ui = "v2";
container.style.cssText = "position:fixed;inset:0;background:var(--v2-bg)";
document.body.appendChild(container);
const root = createRoot(container);

const calDavPage = {
  open(dark: boolean): void {
    container.classList.toggle("v2-dark", dark);
    applyAppearance({ theme: dark ? "dark" : "light", fontScale: "default", reduceMotion: false, colorTheme: "" }, false);
    flushSync(() => root.render(null));
    flushSync(() =>
      root.render(
        <CatalogueProvider>
          <CalDavAccountDialog onClose={() => {}} onSuccess={() => {}} onBack={() => {}} />
        </CatalogueProvider>,
      ),
    );
  },

  inputs(): void {
    flushSync(() =>
      root.render(
        <div className="kit-root" style={{ padding: 16, width: 320 }}>
          <LabeledInput label="Display   Name" placeholder="plain" />
          <LabeledInput label="Server URL" id="given-id" error="Required" size="md" className="wrapper-class" />
          <LabeledInput placeholder="no label" />
        </div>,
      ),
    );
  },
};
window.calDavPage = calDavPage;
