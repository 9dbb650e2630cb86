import { onBridgeReset } from "./bridge";
import { invokePlugin } from "./invoke";

export interface WindowState {
  label: string;
  visible: boolean;
  focused: boolean;
  minimized: boolean;
  maximized: boolean;
  /** Logical pixels. */
  innerSize: { width: number; height: number };
  outerPosition: { x: number; y: number };
  scaleFactor: number;
}

const windowCall = <T>(command: string, args: Record<string, unknown> = {}) =>
  invokePlugin<T>("window", command, args);

/** Opens a pop-out window ("compose-<ms>" or "thread-<id>") on a page of the application. */
export async function createWindow(
  label: string,
  options: { url: string; title?: string; width?: number; height?: number; center?: boolean },
): Promise<void> {
  await windowCall("create", { label, ...options });
}

export const listWindows = () => windowCall<string[]>("list");
// A window keeps its label for the page's life: it is asked for once, and again only after a
// failed answer or when a test puts another host in place.
let ownLabel: Promise<string> | null = null;
onBridgeReset(() => {
  ownLabel = null;
});

/** The label of the window this page runs in. */
export function currentLabel(): Promise<string> {
  ownLabel ??= windowCall<string>("current").catch((error: unknown) => {
    ownLabel = null;
    throw error;
  });
  return ownLabel;
}
/** The windows' operations act on `label`, or on the calling window when it is omitted. */
export const windowState = (label?: string) => windowCall<WindowState>("state", { label });
export const setFocus = (label?: string) => windowCall<null>("set_focus", { label });
export const show = (label?: string) => windowCall<null>("show", { label });
export const minimize = (label?: string) => windowCall<null>("minimize", { label });
export const toggleMaximize = (label?: string) => windowCall<null>("toggle_maximize", { label });
export const close = (label?: string) => windowCall<null>("close", { label });
/** Starts moving a frameless window with the pointer; call on pointer-down in the title bar. */
export const startDragging = () => windowCall<null>("start_dragging");
/** The window edges and corners a resize can start from. */
export type ResizeEdge =
  | "top"
  | "bottom"
  | "left"
  | "right"
  | "top-left"
  | "top-right"
  | "bottom-left"
  | "bottom-right";
/** Starts resizing a frameless window from `edge` with the pointer; call on pointer-down in the edge band. */
export const startResizing = (edge: ResizeEdge) => windowCall<null>("start_resizing", { edge });
/** The unread count on the dock or tray, where the desktop shows one; null clears it. */
export const setBadgeCount = (count: number | null) => windowCall<null>("set_badge_count", { count });
