/** The settings page's accent swatches reach the window: the stored theme and the applied colours. */
import { cleanup, configure, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { renderPageAt as renderAt } from "../app/pages/pageRouterForTests";
import { getSetting } from "../core/settings/settings";
import { registerThreadNavigation } from "../stores/threadNavigation";
import { useUiStore } from "../stores/uiStore";
import { captureConsole, useSqliteHost } from "../testing/harness";
import { installAppearance } from "./appearance";

// A loaded two-core machine can take seconds for one host round trip.
vi.setConfig({ testTimeout: 60_000 });
configure({ asyncUtilTimeout: 30_000 });

useSqliteHost({ migrated: true });
captureConsole();
afterEach(() => {
  cleanup();
  registerThreadNavigation(null);
});

it("stores the accent swatch's theme and the window takes its colours", async () => {
    const uninstall = installAppearance();
    useUiStore.setState({ colorTheme: "indigo", theme: "light" });
    renderAt("/settings/general");
    fireEvent.click(await screen.findByRole("button", { name: "Rose" }));
    await waitFor(async () => expect(await getSetting("color_theme")).toBe("rose"));
    expect(document.documentElement.style.getPropertyValue("--color-accent")).toBe("#e11d48");
    expect(screen.getByRole("button", { name: "Rose" }).getAttribute("aria-pressed")).toBe("true");
    uninstall();
  });
