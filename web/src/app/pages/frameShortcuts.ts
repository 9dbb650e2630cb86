/**
 * The earlier frame's keyboard commands. The keys come from the key map (defaults plus the user's
 * overrides); what each command does is here. Escape belongs to the innermost thing open: a
 * context menu swallows it, then the composer.
 */
import { useEffect, useMemo } from "react";
import { DEFAULT_KEY_BINDINGS, useKeyMapStore, type KeyBindings, type ShortcutCommand } from "../../kit/keymap";
import { useComposerStore } from "../../stores/composerStore";
import { useContextMenuStore } from "../../stores/contextMenuStore";
import { closeThread, getCurrentThreadId } from "../../stores/threadNavigation";
import { useThreadStore } from "../../stores/threadStore";
import { useUiStore } from "../../stores/uiStore";
import { applyKeyMap, type KeyMap } from "../chrome/useKeyBindings";

const fire = (name: string, detail: unknown) => window.dispatchEvent(new CustomEvent(name, { detail }));

function reply(mode: string): (event: KeyboardEvent) => void {
  return (event) => {
    const threadId = getCurrentThreadId();
    if (threadId === null) return;
    event.preventDefault();
    fire("dariv-inline-reply", { mode, threadId });
  };
}

export const FRAME_COMMANDS: Readonly<Record<ShortcutCommand, (event: KeyboardEvent) => void>> = {
  "action.compose": (event) => {
    event.preventDefault();
    useComposerStore.getState().openComposer();
  },
  "action.reply": (event) => reply(useUiStore.getState().defaultReplyMode)(event),
  "action.replyAll": reply("replyAll"),
  "action.forward": reply("forward"),
  "nav.escape": (event) => {
    const menu = useContextMenuStore.getState();
    if (menu.menuType !== null) {
      event.preventDefault();
      menu.closeMenu();
      return;
    }
    const composer = useComposerStore.getState();
    if (composer.isOpen) {
      composer.closeComposer();
      return;
    }
    if (getCurrentThreadId() !== null) closeThread();
  },
  "action.moveToFolder": (event) => {
    const selected = [...useThreadStore.getState().selectedThreadIds];
    const open = getCurrentThreadId();
    const threadIds = selected.length > 0 ? selected : open !== null ? [open] : [];
    if (threadIds.length === 0) return;
    event.preventDefault();
    fire("dariv-move-to-folder", { threadIds });
  },
  "action.createTaskFromEmail": (event) => {
    const threadId = getCurrentThreadId();
    if (threadId === null) return;
    event.preventDefault();
    fire("dariv-extract-task", { threadId });
  },
};

/**
 * The key map the matcher runs. Escape works from text fields too (closing a menu over the
 * composer must not need a click first); the letters only outside them.
 */
export function frameKeyMap(bindings: KeyBindings = DEFAULT_KEY_BINDINGS, extra: KeyMap = {}): KeyMap {
  const map: KeyMap = { ...extra };
  for (const [command, key] of Object.entries(bindings) as Array<[ShortcutCommand, string]>) {
    map[command === "nav.escape" ? `global:${key}` : key] = FRAME_COMMANDS[command];
  }
  return map;
}

/** Runs the frame's commands, and the `extra` keys of the frame itself, while mounted. */
export function useFrameShortcuts(extra: KeyMap): void {
  const bindings = useKeyMapStore((s) => s.bindings);
  const map = useMemo(() => frameKeyMap(bindings, extra), [bindings, extra]);
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      applyKeyMap(map, event);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [map]);
}
