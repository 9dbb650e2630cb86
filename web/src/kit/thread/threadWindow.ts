/** Opening a thread in a window of its own, or bringing forward the one it already has. */
import { createWindow, listWindows, setFocus } from "../../host/windows";

/** Window labels allow only these characters; ids of some providers hold "@" and ".". */
export const threadWindowLabel = (threadId: string) => `thread-${threadId.replace(/[^a-zA-Z0-9_-]/g, "_")}`;

export async function openThreadWindow(thread: { id: string; accountId: string; subject: string | null }): Promise<void> {
  const label = threadWindowLabel(thread.id);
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
