import { invokePlugin } from "./invoke";

/** Hands a URL to the operating system's handler for its scheme (browser, mail, phone). */
export function openUrl(url: string): Promise<void> {
  return invokePlugin<void>("opener", "open_url", { url });
}
