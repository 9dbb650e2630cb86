/**
 * The cloud peer (cloudPeerServer.ts) as a vitest file uses it: one fresh peer a test, the client
 * pointed at it.
 */
import { afterEach, beforeEach, vi } from "vitest";
import { startCloudPeer, type CloudPeer } from "./cloudPeerServer";

export * from "./cloudPeerServer";

/**
 * Gives each test of the file a fresh peer with the client pointed at it (`VITE_CLOUD_ORIGIN`) and
 * the page's storage empty (no token); stopped after the test.
 */
export function useCloudPeer(): () => CloudPeer {
  let current: CloudPeer | undefined;
  beforeEach(async () => {
    current = await startCloudPeer();
    vi.stubEnv("VITE_CLOUD_ORIGIN", current.origin);
    globalThis.localStorage?.clear();
  });
  afterEach(async () => {
    vi.unstubAllEnvs();
    globalThis.localStorage?.clear();
    await current?.stop();
    current = undefined;
  });
  return () => {
    if (!current) throw new Error("no cloud peer outside a test");
    return current;
  };
}
