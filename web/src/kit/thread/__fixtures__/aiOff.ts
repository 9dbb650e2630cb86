import { vi } from "vitest";

/** The thread view's AI layer switched off: its panels take no space and call nothing. */
export function aiOff() {
  return {
    isAiAvailable: vi.fn(async () => false),
    summarizeThread: vi.fn(),
    clearSummaryCache: vi.fn(),
    generateSmartReplies: vi.fn(),
    deleteAiCache: vi.fn(),
  };
}
