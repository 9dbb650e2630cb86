/**
 * The system-wide shortcut that brings the main window forward with a new message, wherever the
 * user is. The classic views open their composer through a handler the shell installs; the main
 * window's frame has compose windows instead, which it opens from the same event as mailto links.
 */
import { register, unregister } from "../../host/globalShortcut";
import { getSetting, setSetting } from "../settings/settings";
import { raiseMainWindow, requestCompose } from "./mailto";

export const DEFAULT_COMPOSE_SHORTCUT = "CmdOrCtrl+Shift+M";
export const COMPOSE_SHORTCUT_SETTING = "global_compose_shortcut";

let registered: string | null = null;
let openClassicComposer: (() => void) | null = null;

/** Whether the main window shows its frame (route "/v2"), which has no classic composer. */
export function showsFrame(): boolean {
  const route = window.location.hash.replace(/^#/, "") || window.location.pathname;
  return route.startsWith("/v2");
}

/** The shell hands in how the classic views open an empty composer. */
export function setClassicComposerOpener(open: (() => void) | null): void {
  openClassicComposer = open;
}

async function composeHandler(e: { state: string }): Promise<void> {
  // The key's release is reported too; one press opens one composer.
  if (e.state === "Released") return;
  await raiseMainWindow();
  if (showsFrame() || !openClassicComposer) requestCompose({ to: [], cc: [], bcc: [], subject: "", bodyHtml: "" });
  else openClassicComposer();
}

const onPress = (e: { state: string }) => void composeHandler(e);

export async function registerGlobalComposeShortcut(): Promise<void> {
  const shortcut = (await getSetting(COMPOSE_SHORTCUT_SETTING).catch(() => null)) || DEFAULT_COMPOSE_SHORTCUT;
  // An earlier load of this page may still hold it.
  await unregister(shortcut).catch(() => undefined);
  try {
    await register(shortcut, onPress);
    registered = shortcut;
  } catch (e) {
    if (String(e).toLowerCase().includes("already registered")) registered = shortcut;
    else console.error("Failed to register global shortcut:", e);
  }
}

/** Replaces the shortcut; a refused one rejects and leaves the old one in place and stored. */
export async function setGlobalComposeShortcut(shortcut: string): Promise<void> {
  if (registered) await unregister(registered).catch(() => undefined);
  await register(shortcut, onPress);
  registered = shortcut;
  await setSetting(COMPOSE_SHORTCUT_SETTING, shortcut);
}

export function getGlobalComposeShortcut(): string | null {
  return registered;
}

export async function unregisterGlobalComposeShortcut(): Promise<void> {
  if (!registered) return;
  const shortcut = registered;
  registered = null;
  await unregister(shortcut).catch(() => undefined);
}
