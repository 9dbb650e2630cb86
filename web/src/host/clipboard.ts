import { bytesToBase64 } from "./bytes";
import { invokePlugin } from "./invoke";

export async function writeText(text: string, options: { label?: string } = {}): Promise<void> {
  await invokePlugin("clipboard", "write_text", { label: options.label ?? null, text });
}

export function readText(): Promise<string> {
  return invokePlugin("clipboard", "read_text");
}

/**
 * Puts one image on the clipboard as a single "image/png" item. The host decodes the bytes itself
 * (PNG, JPEG, GIF, BMP; WebP where its image plugins read it) and rejects bytes it cannot decode
 * with "the image could not be decoded".
 */
export async function writeImage(bytes: Uint8Array): Promise<void> {
  await invokePlugin("clipboard", "write_image", { data: bytesToBase64(bytes) });
}
