import { invokePlugin } from "./invoke";

export async function writeText(text: string, options: { label?: string } = {}): Promise<void> {
  await invokePlugin("clipboard", "write_text", { label: options.label ?? null, text });
}

export function readText(): Promise<string> {
  return invokePlugin("clipboard", "read_text");
}
