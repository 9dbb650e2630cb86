import { invokePlugin } from "./invoke";

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  body: string | null;
  date: string | null;
}

export interface Update extends UpdateInfo {
  /** Downloads, verifies the signature and installs; restart the program afterwards. */
  downloadAndInstall(): Promise<void>;
}

/** A newer release than this one, or null. */
export async function check(options: { headers?: Record<string, string> } = {}): Promise<Update | null> {
  const headers = Object.entries(options.headers ?? {});
  const info = await invokePlugin<UpdateInfo | null>("updater", "check", { headers });
  if (!info) return null;
  return {
    ...info,
    downloadAndInstall: async () => {
      await invokePlugin("updater", "download_and_install");
    },
  };
}
