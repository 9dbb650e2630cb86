import { invokePlugin } from "./invoke";

export async function enable(): Promise<void> {
  await invokePlugin("autostart", "enable");
}

export async function disable(): Promise<void> {
  await invokePlugin("autostart", "disable");
}

export function isEnabled(): Promise<boolean> {
  return invokePlugin("autostart", "is_enabled");
}
