/**
 * Placeholder for the composer store of the view kit, which replaces this module in place. Until
 * then it holds only what the signature selector reads and writes: whether the composer is open
 * and which signature it carries. The names are the full store's, so callers need no change.
 */
import { create } from "zustand";

interface ComposerState {
  isOpen: boolean;
  signatureHtml: string;
  signatureId: string | null;
  /** Opens the composer with no signature chosen yet. */
  openComposer(): void;
  closeComposer(): void;
  setSignatureHtml(html: string): void;
  setSignatureId(id: string | null): void;
}

const closed = { isOpen: false, signatureHtml: "", signatureId: null } as const;

export const useComposerStore = create<ComposerState>()((set) => ({
  ...closed,
  openComposer: () => set({ isOpen: true, signatureHtml: "", signatureId: null }),
  closeComposer: () => set(closed),
  setSignatureHtml: (html) => set({ signatureHtml: html }),
  setSignatureId: (id) => set({ signatureId: id }),
}));
