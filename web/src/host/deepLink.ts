import { invokePlugin } from "./invoke";

/** The mailto: links the program was started with, or null. */
export function getCurrent(): Promise<string[] | null> {
  return invokePlugin("deep-link", "get_current");
}
