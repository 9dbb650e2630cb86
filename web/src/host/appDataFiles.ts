import { invokePlugin } from "./invoke";

/**
 * Small text files in the application data folder, addressed by bare file name. Every call
 * rejects with the host's error text.
 */
export interface AppDataFiles {
  exists(name: string): Promise<boolean>;
  readText(name: string): Promise<string>;
  /**
   * Writes a new file and answers true, or answers false without touching it when the file is
   * there already: of two windows racing to create the same file, exactly one wins.
   */
  createExclusive(name: string, text: string): Promise<boolean>;
  remove(name: string): Promise<void>;
  /** Creates the folder with its parents when it is missing. */
  ensureDir(): Promise<void>;
}

// The host's file-system plugin resolves paths against a named base folder, so the web
// application never handles absolute paths of the user's disk.
const appData = { baseDir: "AppData" };

export const hostAppDataFiles: AppDataFiles = {
  exists: (name) => invokePlugin<boolean>("fs", "exists", { path: name, options: appData }),
  readText: (name) => invokePlugin<string>("fs", "read_text_file", { path: name, options: appData }),
  createExclusive: async (name, text) => {
    try {
      await invokePlugin("fs", "write_text_file", { path: name, data: text, options: { ...appData, createNew: true } });
      return true;
    } catch (e) {
      if (String(e).toLowerCase().includes("exists")) return false;
      throw e;
    }
  },
  remove: async (name) => {
    await invokePlugin("fs", "remove", { path: name, options: appData });
  },
  ensureDir: async () => {
    await invokePlugin("fs", "mkdir", { path: "", options: { ...appData, recursive: true } });
  },
};
