/**
 * Whether the support chat is open, minimised, and each opening's number: the dock asks the
 * service about an earlier chat once per opening, and a minimised chat brought back counts as one.
 */
import { create } from "zustand";

interface SupportChatState {
  isOpen: boolean;
  isMinimized: boolean;
  /** Grows with each opening of a chat that was closed or minimised. */
  openNonce: number;
  open(): void;
  minimize(): void;
  close(): void;
}

export const useSupportChatStore = create<SupportChatState>()((set) => ({
  isOpen: false,
  isMinimized: false,
  openNonce: 0,
  open: () =>
    set((s) => (s.isOpen && !s.isMinimized ? s : { isOpen: true, isMinimized: false, openNonce: s.openNonce + 1 })),
  minimize: () => set({ isMinimized: true }),
  close: () => set({ isOpen: false, isMinimized: false }),
}));
