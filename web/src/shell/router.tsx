import {
  createHashHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  redirect,
  useNavigate,
  useRouterState,
  type RouterHistory,
} from "@tanstack/react-router";
import { lazy, useCallback, type ComponentType, type ReactNode } from "react";
import { AppRootView } from "./AppRoot";
import { DarivSplash } from "./DarivSplash";
import { PageBoundary } from "./PageBoundary";

const page = (name: string) =>
  lazy(async () => ({ default: (await import("../app/placeholderPages"))[name as "PrototypeApp"] as ComponentType }));

const PrototypeApp = page("PrototypeApp");
const MailLayout = page("MailLayout");
const SettingsPage = page("SettingsPage");
const AttachmentLibrary = page("AttachmentLibrary");
const TasksPage = page("TasksPage");
const CalendarPage = page("CalendarPage");
const HelpPage = page("HelpPage");

function wrapped(name: string, Page: ComponentType, loading: ReactNode) {
  return function Wrapped() {
    return (
      <PageBoundary name={name} loading={loading}>
        <Page />
      </PageBoundary>
    );
  };
}

function AppRootRoute() {
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const navigate = useNavigate();
  const go = useCallback((to: string) => void navigate({ to, replace: true }), [navigate]);
  return (
    <AppRootView pathname={pathname} redirect={go}>
      <Outlet />
    </AppRootView>
  );
}

const CATEGORIES = ["Primary", "Updates", "Promotions", "Social"] as const;

interface MailSearch {
  q?: string;
  category?: (typeof CATEGORIES)[number];
}

// Only a non-empty query and a known category survive; anything else in the URL is dropped.
export function mailSearch(search: Record<string, unknown>): MailSearch {
  const kept: MailSearch = {};
  if (typeof search.q === "string" && search.q !== "") kept.q = search.q;
  const category = search.category;
  if (typeof category === "string" && (CATEGORIES as readonly string[]).includes(category))
    kept.category = category as MailSearch["category"];
  return kept;
}

export function buildRouteTree() {
  const root = createRootRoute({ component: AppRootRoute });
  const mail = wrapped("MailLayout", MailLayout, "Loading...");
  const mailList = (path: string) => {
    const list = createRoute({ getParentRoute: () => root, path, validateSearch: mailSearch, component: mail });
    return list.addChildren([createRoute({ getParentRoute: () => list, path: "thread/$threadId" })]);
  };
  return root.addChildren([
    createRoute({
      getParentRoute: () => root,
      path: "/",
      beforeLoad: () => {
        throw redirect({ to: "/v2" });
      },
    }),
    mailList("mail/$label"),
    mailList("label/$labelId"),
    mailList("smart-folder/$folderId"),
    createRoute({
      getParentRoute: () => root,
      path: "settings",
      beforeLoad: () => {
        throw redirect({ to: "/settings/$tab", params: { tab: "general" } });
      },
    }),
    createRoute({
      getParentRoute: () => root,
      path: "settings/$tab",
      component: wrapped("SettingsPage", SettingsPage, "Loading settings..."),
    }),
    createRoute({
      getParentRoute: () => root,
      path: "attachments",
      component: wrapped("AttachmentLibrary", AttachmentLibrary, "Loading attachments..."),
    }),
    createRoute({ getParentRoute: () => root, path: "tasks", component: wrapped("TasksPage", TasksPage, "Loading tasks...") }),
    createRoute({
      getParentRoute: () => root,
      path: "calendar",
      component: wrapped("CalendarPage", CalendarPage, "Loading calendar..."),
    }),
    createRoute({ getParentRoute: () => root, path: "v2", component: wrapped("PrototypeApp", PrototypeApp, <DarivSplash />) }),
    createRoute({
      getParentRoute: () => root,
      path: "help",
      beforeLoad: () => {
        throw redirect({ to: "/help/$topic", params: { topic: "getting-started" } });
      },
    }),
    createRoute({ getParentRoute: () => root, path: "help/$topic", component: wrapped("HelpPage", HelpPage, "Loading help...") }),
  ]);
}

/** The main window's router; the location lives in the URL's fragment, and nothing preloads. */
export function createAppRouter(history: RouterHistory = createHashHistory()) {
  return createRouter({ routeTree: buildRouteTree(), history, defaultPreload: false });
}
