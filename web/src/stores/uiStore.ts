import { create } from "zustand";
import { followOnlineFlag } from "../core/queue/environment";
import { COLOR_THEME_TABLE, type ColorThemeId } from "../core/settings/colorThemeTable";
import { getSetting, setSetting } from "../core/settings/settings";

export type Theme = "light" | "dark" | "system";
export type ReadingPanePosition = "right" | "bottom" | "hidden";
export type ReadFilter = "all" | "read" | "unread";
export type EmailDensity = "compact" | "default" | "spacious";
export type DefaultReplyMode = "reply" | "replyAll";
export type MarkAsReadBehavior = "instant" | "2s" | "manual";
export type FontScale = "small" | "default" | "large" | "xlarge";
export type InboxViewMode = "unified" | "split";

/** The ids of the accent colour themes; a stored `color_theme` outside them is not taken. */
export const COLOR_THEMES: readonly ColorThemeId[] = COLOR_THEME_TABLE.map((theme) => theme.id);
export type ColorTheme = ColorThemeId;

export const EMAIL_LIST_WIDTH_MIN = 240;
export const EMAIL_LIST_WIDTH_MAX = 800;

interface UiState {
  theme: Theme;
  sidebarCollapsed: boolean;
  contactSidebarVisible: boolean;
  readingPanePosition: ReadingPanePosition;
  readFilter: ReadFilter;
  emailListWidth: number;
  emailDensity: EmailDensity;
  defaultReplyMode: DefaultReplyMode;
  markAsReadBehavior: MarkAsReadBehavior;
  fontScale: FontScale;
  colorTheme: ColorTheme;
  sendAndArchive: boolean;
  inboxViewMode: InboxViewMode;
  taskSidebarVisible: boolean;
  sidebarNavConfig: unknown[] | null;
  reduceMotion: boolean;
  isOnline: boolean;
  pendingOpsCount: number;
  isSyncingFolder: string | null;

  setTheme(value: Theme): void;
  toggleSidebar(): void;
  setSidebarCollapsed(value: boolean): void;
  toggleContactSidebar(): void;
  setContactSidebarVisible(value: boolean): void;
  setReadingPanePosition(value: ReadingPanePosition): void;
  setReadFilter(value: ReadFilter): void;
  setEmailListWidth(value: number): void;
  setEmailDensity(value: EmailDensity): void;
  setDefaultReplyMode(value: DefaultReplyMode): void;
  setMarkAsReadBehavior(value: MarkAsReadBehavior): void;
  setFontScale(value: FontScale): void;
  setColorTheme(value: ColorTheme): void;
  setSendAndArchive(value: boolean): void;
  setInboxViewMode(value: InboxViewMode): void;
  toggleTaskSidebar(): void;
  setTaskSidebarVisible(value: boolean): void;
  setSidebarNavConfig(list: unknown[]): void;
  restoreSidebarNavConfig(list: unknown[]): void;
  setReduceMotion(value: boolean): void;
  setOnline(value: boolean): void;
  setPendingOpsCount(value: number): void;
  setSyncingFolder(value: string | null): void;
}

// Preferences are saved in the background: the view has already changed, and a failed write only
// means the old value comes back at the next start.
function persist(key: string, value: string): void {
  setSetting(key, value).catch(() => undefined);
}

export const UI_DEFAULTS = {
  theme: "system",
  sidebarCollapsed: false,
  contactSidebarVisible: true,
  readingPanePosition: "right",
  readFilter: "all",
  emailListWidth: 320,
  emailDensity: "default",
  defaultReplyMode: "reply",
  markAsReadBehavior: "instant",
  fontScale: "default",
  colorTheme: "indigo",
  sendAndArchive: false,
  inboxViewMode: "unified",
  taskSidebarVisible: false,
  sidebarNavConfig: null,
  reduceMotion: false,
  isOnline: true,
  pendingOpsCount: 0,
  isSyncingFolder: null,
} as const satisfies Partial<UiState>;

export const useUiStore = create<UiState>()((set, get) => ({
  ...UI_DEFAULTS,
  sidebarNavConfig: null,

  setTheme: (theme) => set({ theme }),
  toggleSidebar: () => {
    const sidebarCollapsed = !get().sidebarCollapsed;
    persist("sidebar_collapsed", String(sidebarCollapsed));
    set({ sidebarCollapsed });
  },
  setSidebarCollapsed: (sidebarCollapsed) => set({ sidebarCollapsed }),
  toggleContactSidebar: () => {
    const contactSidebarVisible = !get().contactSidebarVisible;
    persist("contact_sidebar_visible", String(contactSidebarVisible));
    set({ contactSidebarVisible });
  },
  setContactSidebarVisible: (contactSidebarVisible) => set({ contactSidebarVisible }),
  setReadingPanePosition: (readingPanePosition) => {
    persist("reading_pane_position", readingPanePosition);
    set({ readingPanePosition });
  },
  setReadFilter: (readFilter) => {
    persist("read_filter", readFilter);
    set({ readFilter });
  },
  setEmailListWidth: (emailListWidth) => {
    persist("email_list_width", String(emailListWidth));
    set({ emailListWidth });
  },
  setEmailDensity: (emailDensity) => {
    persist("email_density", emailDensity);
    set({ emailDensity });
  },
  setDefaultReplyMode: (defaultReplyMode) => {
    persist("default_reply_mode", defaultReplyMode);
    set({ defaultReplyMode });
  },
  setMarkAsReadBehavior: (markAsReadBehavior) => {
    persist("mark_as_read_behavior", markAsReadBehavior);
    set({ markAsReadBehavior });
  },
  setFontScale: (fontScale) => {
    persist("font_size", fontScale);
    set({ fontScale });
  },
  setColorTheme: (colorTheme) => {
    persist("color_theme", colorTheme);
    set({ colorTheme });
  },
  setSendAndArchive: (sendAndArchive) => {
    persist("send_and_archive", String(sendAndArchive));
    set({ sendAndArchive });
  },
  setInboxViewMode: (inboxViewMode) => {
    persist("inbox_view_mode", inboxViewMode);
    set({ inboxViewMode });
  },
  toggleTaskSidebar: () => {
    const taskSidebarVisible = !get().taskSidebarVisible;
    persist("task_sidebar_visible", String(taskSidebarVisible));
    set({ taskSidebarVisible });
  },
  setTaskSidebarVisible: (taskSidebarVisible) => set({ taskSidebarVisible }),
  setSidebarNavConfig: (sidebarNavConfig) => {
    persist("sidebar_nav_config", JSON.stringify(sidebarNavConfig));
    set({ sidebarNavConfig });
  },
  restoreSidebarNavConfig: (sidebarNavConfig) => set({ sidebarNavConfig }),
  setReduceMotion: (reduceMotion) => {
    persist("reduce_motion", String(reduceMotion));
    set({ reduceMotion });
  },
  setOnline: (isOnline) => set({ isOnline }),
  setPendingOpsCount: (pendingOpsCount) => set({ pendingOpsCount }),
  setSyncingFolder: (isSyncingFolder) => set({ isSyncingFolder }),
}));

// The offline queue and the email actions read the machine's state through their environment.
followOnlineFlag(() => useUiStore.getState().isOnline);

const oneOf = <T extends string>(accepted: readonly T[], value: string | null): T | undefined =>
  value !== null && (accepted as readonly string[]).includes(value) ? (value as T) : undefined;

/** The list width stored as text: its leading digits, taken only inside the allowed range. */
export function parseEmailListWidth(value: string | null): number | undefined {
  const digits = /^\d+/.exec(value ?? "");
  if (!digits) return undefined;
  const width = Number(digits[0]);
  return width >= EMAIL_LIST_WIDTH_MIN && width <= EMAIL_LIST_WIDTH_MAX ? width : undefined;
}

// What each window reads, and what the main window reads besides.
const WINDOW_PREFERENCES = ["theme", "font_size", "color_theme"];
const MAIN_PREFERENCES = [
  "sidebar_collapsed",
  "contact_sidebar_visible",
  "reading_pane_position",
  "read_filter",
  "email_list_width",
  "email_density",
  "default_reply_mode",
  "mark_as_read_behavior",
  "send_and_archive",
  "inbox_view_mode",
  "reduce_motion",
  "task_sidebar_visible",
  "sidebar_nav_config",
];

/**
 * Applies the stored preferences to the store. A value that is not acceptable leaves the
 * initial one. Pop-out windows load only what they draw with: theme, font size and colours.
 */
export async function loadUiPreferences(scope: "main" | "popout" = "main"): Promise<void> {
  // Every value is asked for at once and still taken in the order below, so the window's start
  // waits for one round trip to the host instead of one per preference. A read that fails is
  // met where it is taken, as before, and nothing after it is applied.
  const keys = scope === "main" ? [...WINDOW_PREFERENCES, ...MAIN_PREFERENCES] : WINDOW_PREFERENCES;
  const asked = new Map(keys.map((key) => [key, getSetting(key)]));
  for (const answer of asked.values()) answer.catch(() => undefined);
  const read = (key: string) => asked.get(key) ?? getSetting(key);
  const patch: Partial<UiState> = {};
  const theme = oneOf<Theme>(["light", "dark", "system"], await read("theme"));
  if (theme) patch.theme = theme;
  const fontScale = oneOf<FontScale>(["small", "default", "large", "xlarge"], await read("font_size"));
  if (fontScale) patch.fontScale = fontScale;
  const colorTheme = oneOf<ColorTheme>(COLOR_THEMES, await read("color_theme"));
  if (colorTheme) patch.colorTheme = colorTheme;

  if (scope === "main") {
    if ((await read("sidebar_collapsed")) === "true") patch.sidebarCollapsed = true;
    if ((await read("contact_sidebar_visible")) === "false") patch.contactSidebarVisible = false;
    const pane = oneOf<ReadingPanePosition>(["right", "bottom", "hidden"], await read("reading_pane_position"));
    if (pane) patch.readingPanePosition = pane;
    const filter = oneOf<ReadFilter>(["all", "read", "unread"], await read("read_filter"));
    if (filter) patch.readFilter = filter;
    const width = parseEmailListWidth(await read("email_list_width"));
    if (width !== undefined) patch.emailListWidth = width;
    const density = oneOf<EmailDensity>(["compact", "default", "spacious"], await read("email_density"));
    if (density) patch.emailDensity = density;
    const reply = oneOf<DefaultReplyMode>(["reply", "replyAll"], await read("default_reply_mode"));
    if (reply) patch.defaultReplyMode = reply;
    const markRead = oneOf<MarkAsReadBehavior>(["instant", "2s", "manual"], await read("mark_as_read_behavior"));
    if (markRead) patch.markAsReadBehavior = markRead;
    if ((await read("send_and_archive")) === "true") patch.sendAndArchive = true;
    const view = oneOf<InboxViewMode>(["unified", "split"], await read("inbox_view_mode"));
    if (view) patch.inboxViewMode = view;
    if ((await read("reduce_motion")) === "true") patch.reduceMotion = true;
    if ((await read("task_sidebar_visible")) === "true") patch.taskSidebarVisible = true;
  }
  useUiStore.setState(patch);

  if (scope === "main") {
    const nav = await read("sidebar_nav_config");
    if (nav !== null) {
      try {
        const parsed: unknown = JSON.parse(nav);
        if (Array.isArray(parsed)) get().restoreSidebarNavConfig(parsed);
      } catch {
        // A damaged value leaves the default navigation.
      }
    }
  }
}

const get = () => useUiStore.getState();
