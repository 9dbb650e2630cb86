import { invokePlugin } from "./invoke";

export interface OsInfo {
  platform: string;
  family: string;
  type: string;
  arch: string;
  version: string;
  /** BCP 47, e.g. "sv-SE". */
  locale: string;
  exeExtension: string;
}

export interface AppInfo {
  name: string;
  version: string;
  identifier: string;
}

// Neither changes while the program runs: asked once per window.
let osInfo: Promise<OsInfo> | undefined;
let appInfo: Promise<AppInfo> | undefined;

export function getOsInfo(): Promise<OsInfo> {
  osInfo ??= invokePlugin<OsInfo>("os", "info");
  osInfo.catch(() => (osInfo = undefined));
  return osInfo;
}

export function getAppInfo(): Promise<AppInfo> {
  appInfo ??= invokePlugin<AppInfo>("app", "info");
  appInfo.catch(() => (appInfo = undefined));
  return appInfo;
}

export const getName = async () => (await getAppInfo()).name;
export const getVersion = async () => (await getAppInfo()).version;
export const platform = async () => (await getOsInfo()).platform;
export const locale = async () => (await getOsInfo()).locale;
