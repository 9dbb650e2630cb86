import { currentBridge } from "./bridge";

export const BRIDGE_UNAVAILABLE = "host bridge unavailable";

/**
 * Calls a host command. The promise rejects with the host's error text as a plain string, never
 * wrapped in an Error: callers read words such as "timed out" out of it, so it must arrive as
 * the host wrote it.
 */
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = currentBridge();
  if (!bridge) return Promise.reject(BRIDGE_UNAVAILABLE);
  let argsJson: string;
  let pending: Promise<unknown>;
  try {
    argsJson = JSON.stringify(args);
    pending = bridge.invoke(name, argsJson);
  } catch (e) {
    // Unserialisable arguments (a cycle, a BigInt) or a transport that throws synchronously:
    // surface them like any other failure of the call rather than as a throw at the call site.
    return Promise.reject(errorText(e));
  }
  return Promise.resolve(pending).then(
    (result) => result as T,
    (e: unknown) => Promise.reject(errorText(e)),
  );
}

/** Commands of a host plugin are addressed as "plugin:<plugin>|<command>". */
export function invokePlugin<T = unknown>(
  plugin: string,
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return invoke<T>(`plugin:${plugin}|${command}`, args);
}

// The host always rejects with a string, which passes through untouched. Anything else can only
// come from the transport itself; it is flattened so that every rejection has the same shape.
function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
