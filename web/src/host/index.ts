export type { DarivBridge } from "./bridge";
export { hasHostBridge, setBridgeForTests, clearBridgeForTests } from "./bridge";
export { invoke, invokePlugin, BRIDGE_UNAVAILABLE } from "./invoke";
export { listen, type HostEvent, type UnlistenFn } from "./event";
export { hostSecretWrapper, type SecretWrapper } from "./secretWrap";
export { hostAppDataFiles, type AppDataFiles } from "./appDataFiles";
export { openUrl } from "./opener";
export { relaunch } from "./process";
export { isPermissionGranted, requestPermission, sendNotification } from "./notification";
