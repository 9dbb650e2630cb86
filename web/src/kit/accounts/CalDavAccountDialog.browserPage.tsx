/**
 * A page for the CalDAV dialog's browser test: the dialog over a main-window root (light or dark),
 * and a bare `LabeledInput` with and without an error line.
 */
import { flushSync } from "react-dom";
import { activateCatalogue, CatalogueProvider } from "../../locales";
import { showAppearance } from "../../testing/mainWindowLook";
import { CalDavAccountDialog } from "./CalDavAccountDialog";
import { LabeledInput } from "./LabeledInput";
import { mountMainWindowRoot } from "../../testing/mainWindowRoot";

declare global {
  interface Window {
    calDavPage: typeof calDavPage;
  }
}

activateCatalogue("en");

const { root, setDark } = mountMainWindowRoot("position:fixed;inset:0;background:var(--v2-bg)");

const calDavPage = {
  open(dark: boolean): void {
    setDark(dark);
    showAppearance({ theme: dark ? "dark" : "light", fontScale: "default", reduceMotion: false, colorTheme: "" });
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
