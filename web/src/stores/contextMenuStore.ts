import { create } from "zustand";

export type ContextMenuType = "thread" | "message" | "sidebarLabel" | "sidebarNav";

/** Window (client) pixels: where the right-click happened. */
export interface ContextMenuPosition {
  x: number;
  y: number;
}

/** What the open menu acts on; its keys depend on the menu type. */
export type ContextMenuData = Record<string, unknown>;

export interface ContextMenuState {
  /** null while no menu is open. */
  menuType: ContextMenuType | null;
  position: ContextMenuPosition;
  data: ContextMenuData;
  openMenu(menuType: ContextMenuType, position: ContextMenuPosition, data?: ContextMenuData): void;
  closeMenu(): void;
}

export const useContextMenuStore = create<ContextMenuState>()((set) => ({
  menuType: null,
  position: { x: 0, y: 0 },
  data: {},
  // All three at once: a second menu replaces the first, so at most one is ever open.
  openMenu: (menuType, position, data = {}) => set({ menuType, position, data }),
  // The position stays, so a closing menu does not jump to the corner while it fades.
  closeMenu: () => set({ menuType: null, data: {} }),
}));
