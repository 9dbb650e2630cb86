import { base64ToBytes, bytesToBase64 } from "./bytes";
import { invokePlugin } from "./invoke";

/** Known folders a path may be given relative to. */
export type BaseDirectory =
  | "appData"
  | "appLog"
  | "temp"
  | "home"
  | "download"
  | "desktop"
  | "document"
  | "picture"
  | "video"
  | "audio"
  /** The private folder of temporary attachment copies (core/files/attachmentFolder.ts). */
  | "attachments";

export interface PathOptions {
  baseDir?: BaseDirectory;
}

export interface WriteOptions extends PathOptions {
  append?: boolean;
  /** Fails (with a text that says the file exists) instead of replacing a file that is there. */
  createNew?: boolean;
}

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  /** Milliseconds since the epoch. */
  mtime: number;
}

export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
}

const fsCall = <T>(command: string, args: Record<string, unknown>) => invokePlugin<T>("fs", command, args);

export async function readFile(path: string, options: PathOptions = {}): Promise<Uint8Array> {
  return base64ToBytes(await fsCall<string>("read_file", { path, ...options }));
}

export function readTextFile(path: string, options: PathOptions = {}): Promise<string> {
  return fsCall("read_text_file", { path, ...options });
}

export async function writeFile(path: string, data: Uint8Array, options: WriteOptions = {}): Promise<void> {
  await fsCall("write_file", { path, data: bytesToBase64(data), ...options });
}

export async function writeTextFile(path: string, data: string, options: WriteOptions = {}): Promise<void> {
  await fsCall("write_text_file", { path, data, ...options });
}

export function exists(path: string, options: PathOptions = {}): Promise<boolean> {
  return fsCall("exists", { path, ...options });
}

export async function mkdir(path: string, options: PathOptions & { recursive?: boolean } = {}): Promise<void> {
  await fsCall("mkdir", { path, ...options });
}

export async function remove(path: string, options: PathOptions & { recursive?: boolean } = {}): Promise<void> {
  await fsCall("remove", { path, ...options });
}

export async function rename(
  oldPath: string,
  newPath: string,
  options: { oldPathBaseDir?: BaseDirectory; newPathBaseDir?: BaseDirectory } = {},
): Promise<void> {
  await fsCall("rename", { oldPath, newPath, oldBaseDir: options.oldPathBaseDir, newBaseDir: options.newPathBaseDir });
}

export function stat(path: string, options: PathOptions = {}): Promise<FileInfo> {
  return fsCall("stat", { path, ...options });
}

export function readDir(path: string, options: PathOptions = {}): Promise<DirEntry[]> {
  return fsCall("read_dir", { path, ...options });
}

/**
 * Writes `data` to `relativePath` inside the private attachment folder, readable by this user
 * alone, never through a link planted at the name; folders on the way are made. Every part of the
 * path must be one plain name. Resolves the file's absolute path.
 */
export function writePrivateFile(relativePath: string, data: Uint8Array): Promise<string> {
  return fsCall("write_private_file", { path: relativePath, data: bytesToBase64(data) });
}
