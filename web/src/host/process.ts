import { invokePlugin } from "./invoke";

/** Ends this process and starts the program again; resolves only if the restart failed to start. */
export function relaunch(): Promise<void> {
  return invokePlugin<void>("process", "restart");
}
