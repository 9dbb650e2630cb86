import * as fs from "./fs";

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

// Names are resolved by the host against the data folder, so the web application never handles
// absolute paths of the user's disk.
const appData = { baseDir: "appData" } as const;

export const hostAppDataFiles: AppDataFiles = {
  exists: (name) => fs.exists(name, appData),
  readText: (name) => fs.readTextFile(name, appData),
  createExclusive: async (name, text) => {
    try {
      await fs.writeTextFile(name, text, { ...appData, createNew: true });
      return true;
    } catch (e) {
      if (String(e).toLowerCase().includes("exists")) return false;
      throw e;
    }
  },
  remove: (name) => fs.remove(name, appData),
  ensureDir: () => fs.mkdir("", { ...appData, recursive: true }),
};
