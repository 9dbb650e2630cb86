/**
 * The object the native host injects into every main frame of our own origin before any page
 * script runs. Pages of any other origin, and a plain browser, have none.
 */
export interface DarivBridge {
  /**
   * Calls a named host command with the JSON text of its arguments. Resolves with the parsed JSON
   * result; rejects with the host's error text, a plain string.
   */
  invoke(name: string, argsJson: string): Promise<unknown>;
  /** Registers the one handler for host events: event name and parsed JSON payload. */
  onEvent(handler: (event: string, payload: unknown) => void): void;
}

declare global {
  interface Window {
    __DARIV_BRIDGE__?: DarivBridge;
  }
}

// `undefined` means "not overridden": read the injected global. A test override holds the bridge
// to use, which may itself be undefined to stand for a page without a host.
let override: { bridge: DarivBridge | undefined } | undefined;
const resetHooks: Array<() => void> = [];

/** The bridge in force now, read at each call so that nothing depends on module load order. */
export function currentBridge(): DarivBridge | undefined {
  if (override) return override.bridge;
  return typeof window === "undefined" ? undefined : window.__DARIV_BRIDGE__;
}

export function hasHostBridge(): boolean {
  return currentBridge() !== undefined;
}

/** Lets other parts of this module drop state tied to the previous bridge when a test swaps it. */
export function onBridgeReset(hook: () => void): void {
  resetHooks.push(hook);
}

/**
 * Test seam: from now on use `bridge` (undefined: behave as a page without a host) instead of the
 * injected global. Listeners and the event registration are dropped, so each test starts clean.
 */
export function setBridgeForTests(bridge: DarivBridge | undefined): void {
  override = { bridge };
  for (const hook of resetHooks) hook();
}

/** Test seam: go back to the injected global, dropping listeners as `setBridgeForTests` does. */
export function clearBridgeForTests(): void {
  override = undefined;
  for (const hook of resetHooks) hook();
}
