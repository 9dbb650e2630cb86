/** The page routes under a router of their own, at a path, for the pages' tests. */
import { createMemoryHistory, createRootRoute, createRoute, createRouter, Outlet, RouterProvider } from "@tanstack/react-router";
import { render } from "@testing-library/react";
import { registerThreadNavigation } from "../../stores/threadNavigation";
import { HelpPage } from "./HelpPage";
import { SettingsPage } from "./SettingsPage";

export function renderPageAt(path: string) {
  const root = createRootRoute({ component: Outlet });
  const router = createRouter({
    routeTree: root.addChildren([
      createRoute({ getParentRoute: () => root, path: "settings/$tab", component: SettingsPage }),
      createRoute({ getParentRoute: () => root, path: "help/$topic", component: HelpPage }),
    ]),
    history: createMemoryHistory({ initialEntries: [path] }),
  });
  registerThreadNavigation({
    getCurrentThreadId: () => null,
    openThread: () => undefined,
    openSettings: (tab = "general") => void router.navigate({ to: "/settings/$tab", params: { tab } }),
  });
  render(<RouterProvider router={router} />);
  return router;
}

