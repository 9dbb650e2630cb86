/**
 * The main window's keys: the mail map, which navigates and triages the mail section while it is
 * in plain view, and the global map, which switches sections and accounts, opens the settings and
 * prints, and is always on. The handlers read the frame as it is at the key press, so the maps
 * are built once and their listeners are never re-installed for a render.
 */
import { useMemo, useRef } from "react";
import { startedInBackground } from "../../core/backgroundWork";
import { debugLog } from "../../core/debugLog";
import { toastHub } from "../../core/toastHub";
import { i18n, renderMessage } from "../../locales";
import { useKeyBindings, type KeyMap } from "../chrome/useKeyBindings";
import type { V2Search } from "../list/useV2Search";
import type { ReplyMode } from "../reading/MailView";
import type { V2Message } from "../reading/useThreadMessages";
import { SECTIONS, type Section, type ThreadTarget } from "./frameState";
import type { ThreadSelection } from "./useThreadSelection";
import type { Triage } from "./useTriage";
import { stepView } from "./viewOrder";

/** How far mod+PageDown and mod+PageUp stretch the selection. */
export const SELECTION_PAGE = 10;
export const PRINT_HINT_MS = 3500;
/** The print module's language when the catalogue names none. */
const PRINT_FALLBACK_LOCALE = "sv";

export type MailKeySelection = Pick<
  ThreadSelection,
  | "state"
  | "activeThread"
  | "orderedThreads"
  | "messagesByThreadId"
  | "mailViewRef"
  | "moveActive"
  | "extendSelection"
  | "selectAll"
  | "focusMessage"
  | "toggleExpand"
  | "focusReply"
  | "setFocusZone"
  | "setReplyMode"
  | "openPopout"
  | "closePopout"
  | "clearSelection"
>;

/** What the mail keys read and call. */
export interface MailKeyContext {
  selection: MailKeySelection;
  triage: Pick<
    Triage,
    "archiveActive" | "trashActive" | "markActiveUnread" | "bulkArchive" | "bulkTrash" | "openSnoozePicker" | "undoLast"
  >;
  search: Pick<V2Search, "open" | "openSearch" | "closeSearch">;
  viewOrder: readonly string[];
  activeViewId: string;
  replyModalOpen: boolean;
  /** A send waits behind the undo bar. */
  sendStaged: boolean;
  selectView(viewId: string): void;
  openCompose(): void;
  openReplyModal(mode: ReplyMode): void;
  cancelStagedSend(): void;
  openMoveDialog(target: ThreadTarget): void;
  openTask(): void;
  openZen(): void;
  toggleShortcutsHelp(): void;
  toggleDebugPanel(): void;
}

/** What the global keys read and call. */
export interface GlobalKeyContext {
  section: Section;
  accountId: string | null;
  activeThreadId: string | null;
  /** The account store's accounts in their order. */
  accountIds: readonly string[];
  setSection(section: Section): void;
  openSettings(): void;
  switchAccount(accountId: string): void;
}

type Handler = (event: KeyboardEvent) => void;

/** The pop-out shows a thread only while it is the active one. */
function popoutShown(s: MailKeySelection): boolean {
  return s.activeThread !== null && s.state.popoutThreadId === s.activeThread.id;
}

type Dated = Pick<V2Message, "id" | "date">;

const newestFirst = (messages: readonly Dated[] = []): Dated[] => [...messages].sort((a, b) => b.date - a.date);

/** The active thread's loaded messages, newest first; empty unless it is expanded. */
function expandedNewestFirst(s: MailKeySelection): Dated[] {
  const thread = s.activeThread;
  if (!thread || !s.state.expandedThreadIds.has(thread.id)) return [];
  return newestFirst(s.messagesByThreadId.get(thread.id));
}

/** A thread worth unfolding: more than one message loaded or counted. */
function isLong(s: MailKeySelection): boolean {
  const thread = s.activeThread;
  if (!thread) return false;
  return (s.messagesByThreadId.get(thread.id)?.length ?? 0) > 1 || thread.messageCount > 1;
}

/**
 * A keyboard-focused control answers Enter itself: a confirm button must be pressed, not have its
 * key taken for the list.
 */
function enterBelongsToTarget(event: KeyboardEvent): boolean {
  const target = event.target;
  return target instanceof Element && target.closest("button, a[href], summary, [role='button']") !== null;
}

function leaveReply(s: MailKeySelection): void {
  s.mailViewRef.current?.blur();
  s.setFocusZone("list");
}

export function mailKeyMap(get: () => MailKeyContext): KeyMap {
  // The three ways a key treats the browser's own handling of it.
  const kept = (act: (c: MailKeyContext) => void): Handler => () => act(get());
  const prevented = (act: (c: MailKeyContext) => void): Handler => (event) => {
    event.preventDefault();
    act(get());
  };
  const preventedWhenActs = (act: (c: MailKeyContext, event: KeyboardEvent) => boolean): Handler => (event) => {
    if (act(get(), event)) event.preventDefault();
  };
  const inList = (act: (c: MailKeyContext) => void) => (c: MailKeyContext) => {
    if (c.selection.state.focusZone === "list") act(c);
  };
  const withActive = (act: (c: MailKeyContext, threadId: string) => void) => (c: MailKeyContext) => {
    const thread = c.selection.activeThread;
    if (thread) act(c, thread.id);
  };

  const archive = (c: MailKeyContext) => {
    if (c.selection.state.multiSelected.size > 0) c.triage.bulkArchive();
    else c.triage.archiveActive();
  };
  const trash = (c: MailKeyContext) => {
    if (c.selection.state.multiSelected.size > 0) c.triage.bulkTrash();
    else c.triage.trashActive();
  };
  const openSearch = (c: MailKeyContext) => c.search.openSearch();
  // Zen shows the active thread; turned on without one it would only silence the mail keys.
  const openZen = withActive((c) => c.openZen());
  const stepViews = (c: MailKeyContext, step: number): boolean => {
    const viewId = stepView(c.viewOrder, c.activeViewId, step);
    if (viewId === null) return false;
    c.selectView(viewId);
    return true;
  };

  const reply = (mode: "reply" | "replyAll") => (c: MailKeyContext) => {
    if (c.replyModalOpen) return;
    const s = c.selection;
    if (popoutShown(s)) {
      s.closePopout();
      c.openReplyModal(mode);
      return;
    }
    s.setReplyMode(mode);
    s.focusReply();
  };

  const forward = (c: MailKeyContext) => {
    const s = c.selection;
    if (!s.activeThread || c.replyModalOpen) return;
    debugLog.push("action", "Forward shortcut (f)");
    if (popoutShown(s)) s.closePopout();
    c.openReplyModal("forward");
  };

  const arrowDown = (c: MailKeyContext) => {
    const s = c.selection;
    if (s.state.focusZone === "viewbar") {
      s.setFocusZone("list");
      return;
    }
    if (s.state.focusZone !== "list") return;
    const thread = s.activeThread;
    const messages = expandedNewestFirst(s);
    if (thread && messages.length > 0) {
      const at = messages.findIndex((m) => m.id === s.state.focusedMessageId);
      const next = at < 0 ? messages[0] : messages[at + 1];
      if (next) {
        s.focusMessage(next.id);
        return;
      }
      s.focusMessage(null);
    }
    s.moveActive(1);
  };

  const arrowUp = (c: MailKeyContext) => {
    const s = c.selection;
    const thread = s.activeThread;
    const messages = expandedNewestFirst(s);
    const at = messages.findIndex((m) => m.id === s.state.focusedMessageId);
    if (thread && at > 0) {
      s.focusMessage((messages[at - 1] as Dated).id);
      return;
    }
    if (at === 0) s.focusMessage(null);
    const ordered = s.orderedThreads;
    if (!thread || ordered[0]?.id === thread.id || !ordered.some((t) => t.id === thread.id)) {
      s.setFocusZone("viewbar");
      return;
    }
    s.moveActive(-1);
  };

  const arrowLeft = (c: MailKeyContext): boolean => {
    const s = c.selection;
    switch (s.state.focusZone) {
      case "viewbar":
        return stepViews(c, -1);
      case "reply":
        leaveReply(s);
        return true;
      case "list": {
        const thread = s.activeThread;
        if (!thread || !s.state.expandedThreadIds.has(thread.id)) return false;
        s.toggleExpand(thread.id);
        return true;
      }
    }
  };

  /** ArrowRight and Tab in the list: unfold a long thread, else go to the reply. */
  const intoThread = (c: MailKeyContext): boolean => {
    const s = c.selection;
    const thread = s.activeThread;
    if (s.state.focusZone !== "list" || !thread) return false;
    if (isLong(s) && !s.state.expandedThreadIds.has(thread.id)) s.toggleExpand(thread.id);
    else s.focusReply();
    return true;
  };

  const enter = (c: MailKeyContext, event: KeyboardEvent): boolean => {
    if (enterBelongsToTarget(event)) return false;
    const s = c.selection;
    if (s.state.focusZone === "viewbar") {
      s.setFocusZone("list");
      return true;
    }
    const thread = s.activeThread;
    if (s.state.focusZone !== "list" || !thread) return false;
    const expanded = s.state.expandedThreadIds.has(thread.id);
    if (!(expanded && s.state.focusedMessageId !== null) && isLong(s)) {
      if (!expanded) s.toggleExpand(thread.id);
      const newest = newestFirst(s.messagesByThreadId.get(thread.id))[0];
      if (newest) s.focusMessage(newest.id);
      return true;
    }
    s.setReplyMode("reply");
    s.openPopout(thread.id);
    return true;
  };

  const escape = (c: MailKeyContext) => {
    const s = c.selection;
    if (c.search.open) c.search.closeSearch();
    else if (popoutShown(s)) s.closePopout();
    else if (s.state.focusZone === "reply") leaveReply(s);
    else if (s.state.focusZone === "viewbar") s.setFocusZone("list");
    else if (s.state.multiSelected.size > 0) s.clearSelection();
  };

  const views: KeyMap = {};
  for (let position = 1; position <= 9; position++) {
    views[String(position)] = kept((c) => {
      const viewId = c.viewOrder[position - 1];
      if (viewId !== undefined) c.selectView(viewId);
    });
  }

  return {
    j: kept(inList((c) => c.selection.moveActive(1))),
    k: kept(inList((c) => c.selection.moveActive(-1))),
    "shift+J": kept(inList((c) => c.selection.extendSelection(1))),
    "shift+K": kept(inList((c) => c.selection.extendSelection(-1))),
    "shift+ArrowDown": prevented(inList((c) => c.selection.extendSelection(1))),
    "shift+ArrowUp": prevented(inList((c) => c.selection.extendSelection(-1))),
    "mod+a": prevented(inList((c) => c.selection.selectAll())),
    "mod+PageDown": prevented(inList((c) => c.selection.extendSelection(SELECTION_PAGE))),
    "mod+PageUp": prevented(inList((c) => c.selection.extendSelection(-SELECTION_PAGE))),
    ArrowDown: prevented(arrowDown),
    ArrowUp: prevented(inList(arrowUp)),
    ArrowLeft: preventedWhenActs(arrowLeft),
    ArrowRight: preventedWhenActs((c) =>
      c.selection.state.focusZone === "viewbar" ? stepViews(c, 1) : intoThread(c),
    ),
    Tab: preventedWhenActs(intoThread),
    Enter: preventedWhenActs(enter),
    o: kept(inList(withActive((c, id) => c.selection.toggleExpand(id)))),
    e: kept(archive),
    U: kept((c) => c.triage.markActiveUnread()),
    u: kept((c) => c.selection.mailViewRef.current?.askUnsubscribe?.()),
    "#": kept(trash),
    Delete: preventedWhenActs((c) => {
      const s = c.selection;
      if (s.state.focusZone !== "list" || (s.state.multiSelected.size === 0 && !s.activeThread)) return false;
      trash(c);
      return true;
    }),
    // The undo bar offers its send back under Z: while it shows, both z keys take the send back.
    "mod+z": prevented((c) => {
      if (c.sendStaged) c.cancelStagedSend();
      else if (c.selection.state.focusZone === "list") startedInBackground(c.triage.undoLast());
    }),
    m: prevented(
      inList(
        withActive((c, threadId) =>
          c.openMoveDialog({ threadId, subject: c.selection.activeThread?.subjectNormalized ?? "" }),
        ),
      ),
    ),
    h: prevented(inList(withActive((c) => c.triage.openSnoozePicker()))),
    t: prevented(inList(withActive((c) => c.openTask()))),
    c: prevented((c) => c.openCompose()),
    r: prevented(reply("reply")),
    a: prevented(reply("replyAll")),
    f: prevented(forward),
    z: kept((c) => (c.sendStaged ? c.cancelStagedSend() : openZen(c))),
    "mod+F": prevented(openZen),
    "/": prevented(openSearch),
    s: prevented(openSearch),
    "global:mod+f": prevented(openSearch),
    "?": prevented((c) => c.toggleShortcutsHelp()),
    "global:Escape": kept(escape),
    ...views,
    "mod+D": prevented((c) => c.toggleDebugPanel()),
  };
}

/** Prints the active conversation through the print module, loaded only when it is first asked for. */
export function printActiveThread(c: Pick<GlobalKeyContext, "section" | "accountId" | "activeThreadId">): void {
  const { accountId, activeThreadId } = c;
  if (c.section !== "mail" || accountId === null || activeThreadId === null) {
    toastHub.push({ kind: "info", title: renderMessage("o4XT1B"), body: "", durationMs: PRINT_HINT_MS });
    return;
  }
  const locale = i18n.locale || PRINT_FALLBACK_LOCALE;
  startedInBackground(
    import("../print/printThread")
      .then(({ printThread }) => printThread(accountId, activeThreadId, locale))
      .catch((error: unknown) => {
        console.warn("[ui-v2][print] printThread failed:", error);
        toastHub.push({ kind: "error", title: renderMessage("bdkA6R"), body: "" });
      }),
  );
}

export function globalKeyMap(get: () => GlobalKeyContext): KeyMap {
  const prevented = (act: (c: GlobalKeyContext) => void): Handler => (event) => {
    event.preventDefault();
    act(get());
  };
  const map: KeyMap = {
    "global:mod+,": prevented((c) => c.openSettings()),
    "global:mod+p": prevented(printActiveThread),
  };
  SECTIONS.forEach((section, i) => {
    map[`global:mod+${i + 1}`] = prevented((c) => c.setSection(section));
  });
  for (const position of [1, 2, 3]) {
    map[`alt+${position}`] = prevented((c) => {
      const accountId = c.accountIds[position - 1];
      if (accountId !== undefined) c.switchAccount(accountId);
    });
  }
  return map;
}

/**
 * Registers both maps for the frame: the global map always, the mail map while `mailKeysActive`.
 * The contexts may be new objects on every render; the handlers read the newest.
 */
export function useFrameKeyMaps(mail: MailKeyContext, global: GlobalKeyContext, mailKeysActive: boolean): void {
  const latest = useRef({ mail, global });
  latest.current = { mail, global };
  const maps = useMemo(
    () => ({
      mail: mailKeyMap(() => latest.current.mail),
      global: globalKeyMap(() => latest.current.global),
    }),
    [],
  );
  useKeyBindings(maps.global);
  useKeyBindings(maps.mail, mailKeysActive);
}
