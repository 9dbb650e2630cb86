/**
 * The frame's parts that its first paint does not need: the other sections, the dialogs and the
 * composing windows (which bring the editor). Each loads on its first use; once the frame has
 * been drawn, all of them are asked for, so that opening one later does not wait for its code.
 */
import { lazyPart } from "./lazyPart";

export const lazyParts = {
  AccountSetupDialog: lazyPart(async () => (await import("../../kit/accounts/AddAccountDialog")).AccountSetupDialog),
  AddViewDialog: lazyPart(async () => (await import("../pickers/ManageViewsDialog")).AddViewDialog),
  CalendarView: lazyPart(async () => (await import("../calendar/CalendarView")).CalendarView),
  DebugPanel: lazyPart(async () => (await import("../chrome/DebugPanel")).DebugPanel),
  EventEditor: lazyPart(async () => (await import("../calendar/EventEditor")).EventEditor),
  FilesView: lazyPart(async () => (await import("../files/FilesView")).FilesView),
  FloatingComposer: lazyPart(async () => (await import("../compose/ComposeWindow")).FloatingComposer),
  MoveDialog: lazyPart(async () => (await import("../pickers/MoveDialog")).MoveDialog),
  ReplyForwardModal: lazyPart(async () => (await import("../compose/ReplyForwardComposer")).ReplyForwardModal),
  SettingsModal: lazyPart(async () => (await import("../settings/SettingsModal")).SettingsModal),
  ShortcutsHelp: lazyPart(async () => (await import("../chrome/ShortcutsHelpDialog")).ShortcutsHelp),
  TasksView: lazyPart(async () => (await import("../tasks/TaskListView")).TasksView),
  ThreadPopout: lazyPart(async () => (await import("../pickers/ThreadPopout")).ThreadPopout),
  WhatsNewDialog: lazyPart(async () => (await import("../settings/WhatsNewDialog")).WhatsNewDialog),
  ZenReader: lazyPart(async () => (await import("../chrome/ZenMode")).ZenReader),
};

/** Loads every part; the frame asks once it is drawn. */
export function preloadFrameParts(): void {
  for (const part of Object.values(lazyParts)) part.preload();
}
