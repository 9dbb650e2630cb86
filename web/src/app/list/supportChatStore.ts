/**
 * Whether the support chat panel is open.
 *
 * Stand-in until the cloud session lands: the panel itself is not built yet, so opening it only
 * marks it open; the real store keeps these names.
 */
import { create } from "zustand";

interface SupportChatState {
  isOpen: boolean;
  open(): void;
  close(): void;
}

export const useSupportChatStore = create<SupportChatState>()((set) => ({
  isOpen: false,
  open: () => set({ isOpen: true }),
  close: () => set({ isOpen: false }),
}));
