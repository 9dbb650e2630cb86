import { invokePlugin } from "./invoke";

/** Restarts the program; the promise settles only when the restart could not be started. */
export async function relaunch(): Promise<void> {
  await invokePlugin("process", "restart");
}

export async function exit(code = 0): Promise<void> {
  await invokePlugin("process", "exit", { code });
}
