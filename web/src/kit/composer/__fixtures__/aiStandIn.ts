import { vi } from "vitest";

/**
 * A stand-in for the AI layer the composer and the inline reply call: available, and answering
 * each feature with fixed HTML unless a test says otherwise. The generated text carries a script
 * and an event handler, which must never reach the editor.
 */
export function aiStandIn() {
  return {
    isAiAvailable: vi.fn(async () => true),
    composeFromPrompt: vi.fn(async () => '<p>Written</p><script>window.__ran = 1</script><img src=x onerror="window.__ran = 2">'),
    generateReply: vi.fn(async () => "<p>Reply</p>"),
    transformText: vi.fn(async () => "<p>Better</p>"),
    isAutoDraftEnabled: vi.fn(async () => true),
    generateAutoDraft: vi.fn(async () => "<p>AI draft</p>"),
    regenerateAutoDraft: vi.fn(async () => "<p>Again</p>"),
  };
}
