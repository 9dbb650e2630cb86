import { invokePlugin } from "./invoke";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface OpenDialogOptions extends SaveDialogOptions {
  multiple?: boolean;
  directory?: boolean;
}

export interface MessageDialogOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}

/** The chosen path, or null when the user cancelled. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invokePlugin("dialog", "save", { ...options });
}

/** The chosen path(s), or null when the user cancelled. */
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invokePlugin("dialog", "open", { ...options });
}

export async function message(text: string, options: MessageDialogOptions = {}): Promise<void> {
  await invokePlugin("dialog", "message", { message: text, ...options });
}

/** Yes/No; true for yes. */
export function ask(text: string, options: MessageDialogOptions = {}): Promise<boolean> {
  return invokePlugin("dialog", "ask", { message: text, ...options });
}

/** OK/Cancel; true for OK. */
export function confirm(text: string, options: MessageDialogOptions = {}): Promise<boolean> {
  return invokePlugin("dialog", "confirm", { message: text, ...options });
}
