import { invokePlugin } from "./invoke";

/** Hands a mailto:, tel:, http: or https: address to the user's default handler. */
export async function openUrl(url: string): Promise<void> {
  await invokePlugin("opener", "open_url", { url });
}

/** Opens a file (in the capability's folders) with the system's default program. */
export async function openPath(path: string): Promise<void> {
  await invokePlugin("opener", "open_path", { path });
}

/** Shows the folder that holds `path` in the file manager. */
export async function revealItemInDir(path: string): Promise<void> {
  await invokePlugin("opener", "reveal_item_in_dir", { path });
}
