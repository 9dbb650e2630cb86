/** Opening a thread in a window of its own, or bringing forward the one it already has. */
import { createWindow, listWindows, setFocus } from "../../host/windows";

/** FNV-1a over the UTF-16 units, as eight hex digits. */
function shortHash(text: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193);
  }
  return (hash >>> 0).toString(16).padStart(8, "0");
}

/**
 * Window labels allow only these characters, and ids of some providers hold "@", "+" or "/". The
 * replaced id alone would let two threads (ids differing only there, or the same id in two
 * accounts) share one window, so a hash of the account and the raw id follows it.
 */
export const threadWindowLabel = (threadId: string, accountId: string) =>
  `thread-${threadId.replace(/[^a-zA-Z0-9_-]/g, "_")}-${shortHash(`${accountId}\n${threadId}`)}`;

export async function openThreadWindow(thread: { id: string; accountId: string; subject: string | null }): Promise<void> {
  const label = threadWindowLabel(thread.id, thread.accountId);
  try {
    if ((await listWindows()).includes(label)) {
      await setFocus(label);
      return;
    }
    const url = `index.html?thread=${encodeURIComponent(thread.id)}&account=${encodeURIComponent(thread.accountId)}`;
    try {
      await createWindow(label, { url, title: thread.subject || "Thread", width: 800, height: 700, center: true });
    } catch (error) {
      console.error("Failed to create pop-out window:", error);
    }
  } catch (error) {
    console.error("Failed to open pop-out window:", error);
  }
}
