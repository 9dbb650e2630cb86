// The one stacking ladder of the main window. The style sheet publishes each level as a custom
// property on the document (`--v2-z-` followed by the key in kebab case, e.g. `--v2-z-undo-bar`), so a
// component that positions itself in code uses `STACKING.undoBar` and one styled by a class uses the
// property; a test keeps the two in step.
//
// Levels are shared on purpose: things on one level never show at the same time, or the later one in
// the document is meant to cover the earlier (a menu's click-away layer sits one below its menu).
export const STACKING = {
  /** Inside the support dock only: its attachment preview covers the conversation. */
  supportAttachOverlay: 2,
  splitHandle: 5,
  /** Inside settings content: an AI error bubble over its neighbouring controls. */
  aiInlineError: 11,
  /** Menus of the composers' bottom toolbars. */
  composerMenu: 30,
  /** The task pane's field popovers, over the fields and tabs below them. */
  taskPopover: 30,
  /** The main window's root element. */
  root: 40,
  undoBar: 50,
  /** The welcome layer of a window without a mail account, under the account setup it opens. */
  noAccountOverlay: 55,
  recipientSuggestions: 60,
  /** Inside a composer: above its editor, toolbars and their menus. */
  dropOverlay: 60,
  zen: 60,
  settingsDialog: 60,
  settingsConfirm: 70,
  palette: 70,
  /** The task repeat dialog over the whole window. */
  taskDialog: 70,
  shortcutsHelp: 70,
  supportDock: 70,
  composeWindow: 75,
  addAccountDialog: 75,
  contextMenu: 80,
  popoutBackdrop: 80,
  debugPanel: 80,
  syncScopePicker: 80,
  toastStack: 90,
  /** The transparent click-away layer under a popup menu. */
  popupMenuLayer: 90,
  popupMenu: 91,
  spellMenuLayer: 96,
  spellMenu: 97,
  /** The frameless window's resize bands: reachable whatever overlay is shown. */
  windowEdges: 99,
  confetti: 100,
  /** The release notes: over every dialog, the sign-in screen excepted. */
  whatsNew: 1000,
  /** The cloud sign-in: nothing of the window is usable until it is done. */
  cloudSignIn: 9999,
} as const;

export type StackingLevel = keyof typeof STACKING;

/** The custom property that carries a level in the style sheet. */
export function stackingProperty(level: StackingLevel): string {
  return `--v2-z-${level.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)}`;
}
