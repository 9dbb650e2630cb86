import { RouterProvider } from "@tanstack/react-router";
import { lazy, StrictMode, Suspense, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import "./app/App.css";
import { CatalogueProvider } from "./locales";
import { installDiagnostics } from "./shell/diagnose";
import { installDisplayRecovery } from "./shell/health/displayRecovery";
import { installExternalLinkCapture } from "./shell/health/externalLinks";
import { installGpuWatch } from "./shell/health/gpuWatch";
import { installInputModality } from "./shell/health/inputModality";
import { installSleepRecovery } from "./shell/health/sleepRecovery";
import { activateLocale, getInitialLocale } from "./shell/locale";
import { chooseRoot } from "./shell/rootChoice";
import { createAppRouter } from "./shell/router";

// A pop-out loads only its own root; the main window never fetches them.
const ThreadPopoutRoot = lazy(async () => ({ default: (await import("./shell/popout/ThreadPopoutRoot")).ThreadPopoutRoot }));
const ComposerPopoutRoot = lazy(async () => ({ default: (await import("./shell/popout/ComposerPopoutRoot")).ComposerPopoutRoot }));

activateLocale(getInitialLocale());
installSleepRecovery();
installDisplayRecovery();
installGpuWatch();
installExternalLinkCapture();
installInputModality();
void installDiagnostics();

function rootFor(search: string): ReactNode {
  switch (chooseRoot(search)) {
    case "thread-popout":
      return <ThreadPopoutRoot />;
    case "compose-popout":
      return <ComposerPopoutRoot />;
    case "routed":
      return <RouterProvider router={createAppRouter()} />;
  }
}

const root = document.getElementById("root");
if (!root) throw new Error("index.html has no #root element");

createRoot(root).render(
  <StrictMode>
    {/* Above every root, pop-outs included: their views translate as the main window's do. */}
    <CatalogueProvider>
      <Suspense fallback={null}>{rootFor(window.location.search)}</Suspense>
    </CatalogueProvider>
  </StrictMode>,
);
