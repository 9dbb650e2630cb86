import { clipboard } from "../../host";

/**
 * Writes text to the system clipboard through the host, which works without the user-activation
 * and permission rules that the page's own clipboard interface has in the embedded view. Rejects
 * with the host's error; the caller decides whether the user hears of it.
 */
export function writeClipboardText(text: string, options: { label?: string } = {}): Promise<void> {
  return clipboard.writeText(text, options);
}

/** The clipboard's text, read through the host. */
export function readClipboardText(): Promise<string> {
  return clipboard.readText();
}
