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
import { registerThreadNavigation } from "../stores/threadNavigation";
import { createElement, lazy, useCallback, useState, type ComponentType, type ReactNode } from "react";
import { AppRootView } from "./AppRoot";
import { DarivSplash } from "./DarivSplash";
export { DarivSplash as LoadingScreen } from "./DarivSplash";
import { PageBoundary } from "./PageBoundary";

/** A page component loaded on demand; `retry` forgets a failed load, `preload` starts it early. */
export type RetryablePage = ComponentType & { retry(): void; preload(): void };

/**
 * A page loaded on demand whose failed load can be tried again. React keeps a lazy component's
 * rejected import for good, so the boundary's "Try again" would only show the same failure;
 * `retry` puts a fresh loader in its place. It is not swapped on the failure itself: React draws
 * a failed tree once more on its own, and a fresh loader there would load, fail and be drawn
 * again without end while the module stays out of reach.
 */
export function retryablePage(load: () => Promise<ComponentType>): RetryablePage {
  let failed = false;
  // A load begun before the page is drawn, which its first drawing then waits for, and the page it
  // gave once it has arrived. A page whose code is already there is drawn at once: suspending, even
  // for a moment, would show the fallback, and React then holds the page back until the fallback
  // has stood for its reveal throttle (300 ms).
  let early: Promise<ComponentType> | null = null;
  let arrived: ComponentType | null = null;
  const watched = () =>
    lazy(async () => {
      const loading = early ?? load();
      early = null;
      try {
        return { default: await loading };
      } catch (error) {
        failed = true;
        throw error;
      }
    });
  let current = watched();
  const Page = () => {
    // Decided once per mounting, so that a page first drawn through its loader is not mounted
    // afresh when the code arrives.
    const [ready] = useState(() => arrived);
    return createElement(ready ?? current);
  };
  return Object.assign(Page, {
    retry() {
      if (!failed) return;
      failed = false;
      current = watched();
    },
    preload() {
      if (early !== null || arrived !== null || failed) return;
      const loading = load();
      early = loading;
      loading.then(
        (page) => {
          arrived = page;
        },
        // Its failure is the drawing's to report.
        () => undefined,
      );
    },
  });
}

const page = (name: string) =>
  retryablePage(async () => (await import("../app/placeholderPages"))[name as "MailLayout"] as ComponentType);

const PrototypeApp = retryablePage(async () => (await import("../app/frame/PrototypeApp")).PrototypeApp);
const MailLayout = page("MailLayout");
const SettingsPage = page("SettingsPage");
const AttachmentLibrary = page("AttachmentLibrary");
const TasksPage = page("TasksPage");
const CalendarPage = page("CalendarPage");
const HelpPage = page("HelpPage");

function wrapped(name: string, Page: RetryablePage, loading: ReactNode) {
  return function Wrapped() {
    return (
      <PageBoundary name={name} loading={loading} onRetry={Page.retry}>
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
export type InboxCategory = (typeof CATEGORIES)[number];

export interface MailSearch {
  q?: string;
  category?: InboxCategory;
}

// Only a non-empty query and a known category survive; anything else in the URL is dropped.
export function validateMailSearch(search: Record<string, unknown>): MailSearch {
  const kept: MailSearch = {};
  if (typeof search.q === "string" && search.q !== "") kept.q = search.q;
  const category = search.category;
  if (typeof category === "string" && (CATEGORIES as readonly string[]).includes(category))
    kept.category = category as MailSearch["category"];
  return kept;
}

/** The earlier name, kept for callers that still use it. */
export const mailSearch = validateMailSearch;

export function buildRouteTree() {
  const root = createRootRoute({ component: AppRootRoute });
  const mail = wrapped("MailLayout", MailLayout, "Loading...");
  const mailList = (path: string) => {
    const list = createRoute({ getParentRoute: () => root, path, validateSearch: validateMailSearch, component: mail });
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

/**
 * Starts loading the main window's frame, so that its code arrives while start-up still waits
 * for the host instead of after it.
 */
export function preloadFrame(): void {
  PrototypeApp.preload();
}

/** The main window's router; the location lives in the URL's fragment, and nothing preloads. */
export function createAppRouter(history: RouterHistory = createHashHistory()) {
  const router = createRouter({ routeTree: buildRouteTree(), history, defaultPreload: false });
  // The window has one router; the helpers below (and the stores' thread navigation, which may not
  // import this layer) answer from whichever was made last.
  activeRouter = router;
  registerThreadNavigation({
    getCurrentThreadId,
    getCurrentView,
    getCurrentCategory: () => categoryOfMatches(currentMatches()),
    openThread: (threadId) => void openThread(threadId),
    navigateToView: (view, options) =>
      void navigateToView(view, { threadId: options?.threadId, category: validateMailSearch({ category: options?.category }).category }),
    closeThread: () => void closeThread(),
    openSettings: (tab) => void openSettings(tab),
    subscribe: (listener) => router.subscribe("onResolved", listener),
  });
  return router;
}

type AppRouter = ReturnType<typeof createRouter<ReturnType<typeof buildRouteTree>>>;
let activeRouter: AppRouter | null = null;

// ---------------------------------------------------------------------------------------------
// Where the user is, and moving between views

export const MAIL_VIEW_IDS = ["inbox", "starred", "snoozed", "sent", "drafts", "trash", "spam", "all"] as const;
export type MailViewId = (typeof MAIL_VIEW_IDS)[number];

const isMailViewId = (view: string): view is MailViewId => (MAIL_VIEW_IDS as readonly string[]).includes(view);

const SMART_FOLDER_PREFIX = "smart-folder:";

interface MatchLike {
  routeId: string;
  params: Record<string, string | undefined>;
  search?: unknown;
}

function viewOfMatches(matches: readonly MatchLike[]): string {
  for (const { routeId, params } of matches) {
    switch (routeId) {
      case "/mail/$label":
      case "/mail/$label/thread/$threadId":
        return params.label ?? "inbox";
      case "/label/$labelId":
      case "/label/$labelId/thread/$threadId":
        return params.labelId ?? "inbox";
      case "/smart-folder/$folderId":
      case "/smart-folder/$folderId/thread/$threadId":
        return SMART_FOLDER_PREFIX + (params.folderId ?? "");
      case "/settings/$tab":
      case "/settings":
        return "settings";
      case "/attachments":
        return "attachments";
      case "/tasks":
        return "tasks";
      case "/calendar":
        return "calendar";
      case "/help/$topic":
      case "/help":
        return "help";
    }
  }
  return "inbox";
}

function threadIdOfMatches(matches: readonly MatchLike[]): string | null {
  for (const { params } of matches) {
    if (typeof params.threadId === "string") return params.threadId;
  }
  return null;
}

// The root match carries the location's whole search, unvalidated; only the four categories count.
function categoryOfMatches(matches: readonly MatchLike[]): InboxCategory {
  const search = matches[0]?.search;
  if (typeof search !== "object" || search === null) return "Primary";
  return validateMailSearch(search as Record<string, unknown>).category ?? "Primary";
}

const currentMatches = (): readonly MatchLike[] => (activeRouter?.state.matches ?? []) as readonly MatchLike[];

/** The current-view id: a mail view, a label id, "smart-folder:" + id, or a page's name. */
export function getCurrentView(): string {
  return viewOfMatches(currentMatches());
}

export function useCurrentView(): string {
  return useRouterState({ select: (s) => viewOfMatches(s.matches as readonly MatchLike[]) });
}

/** The thread open in the current path, or null. */
export function getCurrentThreadId(): string | null {
  return threadIdOfMatches(currentMatches());
}

export function useCurrentThreadId(): string | null {
  return useRouterState({ select: (s) => threadIdOfMatches(s.matches as readonly MatchLike[]) });
}

export function useCurrentCategory(): InboxCategory {
  return useRouterState({ select: (s) => categoryOfMatches(s.matches as readonly MatchLike[]) });
}

export interface NavigateOptions {
  threadId?: string;
  category?: InboxCategory;
}

// Outside the main window (a pop-out has no router) there is nowhere to go.
function navigate(go: (router: AppRouter) => Promise<void>): Promise<void> {
  return activeRouter ? go(activeRouter) : Promise.resolve();
}

export function navigateToView(view: string, options: NavigateOptions = {}): Promise<void> {
  const { threadId, category } = options;
  return navigate((router) => {
    switch (view) {
      case "settings":
        return router.navigate({ to: "/settings/$tab", params: { tab: "general" } });
      case "tasks":
        return router.navigate({ to: "/tasks" });
      case "attachments":
        return router.navigate({ to: "/attachments" });
      case "calendar":
        return router.navigate({ to: "/calendar" });
      case "help":
        return router.navigate({ to: "/help/$topic", params: { topic: "getting-started" } });
    }
    if (view.startsWith(SMART_FOLDER_PREFIX)) {
      const folderId = view.slice(SMART_FOLDER_PREFIX.length);
      return threadId === undefined
        ? router.navigate({ to: "/smart-folder/$folderId", params: { folderId }, search: {} })
        : router.navigate({ to: "/smart-folder/$folderId/thread/$threadId", params: { folderId, threadId }, search: {} });
    }
    if (isMailViewId(view)) {
      // A move between mail views starts a fresh list: the typed search is left behind.
      const search: MailSearch = category === undefined ? {} : { category };
      return threadId === undefined
        ? router.navigate({ to: "/mail/$label", params: { label: view }, search })
        : router.navigate({ to: "/mail/$label/thread/$threadId", params: { label: view, threadId }, search });
    }
    return threadId === undefined
      ? router.navigate({ to: "/label/$labelId", params: { labelId: view }, search: {} })
      : router.navigate({ to: "/label/$labelId/thread/$threadId", params: { labelId: view, threadId }, search: {} });
  });
}

// The list the user is looking at: the mail, label or smart-folder match of the current path.
function currentList(matches: readonly MatchLike[]): { routeId: string; id: string; search: MailSearch } | null {
  for (const { routeId, params, search } of matches) {
    const id =
      routeId === "/mail/$label"
        ? params.label
        : routeId === "/label/$labelId"
          ? params.labelId
          : routeId === "/smart-folder/$folderId"
            ? params.folderId
            : undefined;
    if (id !== undefined) return { routeId, id, search: validateMailSearch((search ?? {}) as Record<string, unknown>) };
  }
  return null;
}

/** Opens a thread within the list the user is looking at, keeping its search; else in the inbox. */
export function openThread(threadId: string): Promise<void> {
  return navigate((router) => {
    const list = currentList(router.state.matches as readonly MatchLike[]);
    switch (list?.routeId) {
      case "/mail/$label":
        return router.navigate({ to: "/mail/$label/thread/$threadId", params: { label: list.id, threadId }, search: list.search });
      case "/label/$labelId":
        return router.navigate({ to: "/label/$labelId/thread/$threadId", params: { labelId: list.id, threadId }, search: list.search });
      case "/smart-folder/$folderId":
        return router.navigate({
          to: "/smart-folder/$folderId/thread/$threadId",
          params: { folderId: list.id, threadId },
          search: list.search,
        });
    }
    return router.navigate({ to: "/mail/$label/thread/$threadId", params: { label: "inbox", threadId }, search: {} });
  });
}

/** Back from an open thread to its list, keeping the search; anywhere else, to the inbox. */
export function closeThread(): Promise<void> {
  return navigate((router) => {
    const matches = router.state.matches as readonly MatchLike[];
    const list = threadIdOfMatches(matches) === null ? null : currentList(matches);
    switch (list?.routeId) {
      case "/mail/$label":
        return router.navigate({ to: "/mail/$label", params: { label: list.id }, search: list.search });
      case "/label/$labelId":
        return router.navigate({ to: "/label/$labelId", params: { labelId: list.id }, search: list.search });
      case "/smart-folder/$folderId":
        return router.navigate({ to: "/smart-folder/$folderId", params: { folderId: list.id }, search: list.search });
    }
    return router.navigate({ to: "/mail/$label", params: { label: "inbox" }, search: {} });
  });
}

export function openSettings(tab = "general"): Promise<void> {
  return navigate((router) => router.navigate({ to: "/settings/$tab", params: { tab } }));
}

export function openHelp(topic = "getting-started"): Promise<void> {
  return navigate((router) => router.navigate({ to: "/help/$topic", params: { topic } }));
}
