import { invokePlugin } from "./invoke";
import type { BaseDirectory } from "./fs";

/** The absolute path of a known folder, as the host resolves it for this user. */
export function resolveDirectory(directory: BaseDirectory): Promise<string> {
  return invokePlugin<string>("path", "resolve_directory", { directory });
}

export const appDataDir = () => resolveDirectory("appData");
export const appLogDir = () => resolveDirectory("appLog");
export const tempDir = () => resolveDirectory("temp");
export const homeDir = () => resolveDirectory("home");
export const downloadDir = () => resolveDirectory("download");
export const documentDir = () => resolveDirectory("document");

// The host runs on Linux only: paths are POSIX paths, and the arithmetic below needs no host.

export const sep = "/";

export function isAbsolute(path: string): boolean {
  return path.startsWith("/");
}

/** Resolves "." and ".." and repeated separators; keeps a leading "/"; "" becomes ".". */
export function normalize(path: string): string {
  const absolute = isAbsolute(path);
  const out: string[] = [];
  for (const part of path.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (out.length > 0 && out[out.length - 1] !== "..") out.pop();
      else if (!absolute) out.push("..");
    } else {
      out.push(part);
    }
  }
  const joined = out.join("/");
  if (absolute) return "/" + joined;
  return joined === "" ? "." : joined;
}

export function join(...parts: string[]): string {
  return normalize(parts.filter((p) => p !== "").join("/"));
}

export function basename(path: string, ext?: string): string {
  const trimmed = path.replace(/\/+$/, "");
  const base = trimmed.slice(trimmed.lastIndexOf("/") + 1);
  return ext && base.endsWith(ext) && base !== ext ? base.slice(0, -ext.length) : base;
}

export function dirname(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  const at = trimmed.lastIndexOf("/");
  if (at < 0) return ".";
  return at === 0 ? "/" : trimmed.slice(0, at);
}

/** The extension without its dot ("pdf"), or "" when there is none. */
export function extname(path: string): string {
  const base = basename(path);
  const dot = base.lastIndexOf(".");
  return dot <= 0 ? "" : base.slice(dot + 1);
}
