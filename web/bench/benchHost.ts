/**
 * The set-up of the benchmarks that drive the web layer in node against `dariv-hostd` on a
 * generated store, and the bridge through which they see what the layer sent.
 */
import path from "node:path";
import { expect, vi } from "vitest";
import type { DarivBridge } from "../src/host";
import { HostdBridge, hostdPath } from "../src/testing/hostdBridge";

/** One host call as the web layer sent it, and when. */
export interface SentCall {
  name: string;
  args: { query?: string; values?: unknown[] };
  at: number;
}

/** The host behind a log of what was sent and when: the shell then replays the same statements. */
export class RecordingBridge implements DarivBridge {
  readonly sent: SentCall[] = [];
  constructor(private readonly inner: DarivBridge) {}
  invoke(name: string, argsJson: string): Promise<unknown> {
    this.sent.push({ name, args: JSON.parse(argsJson) as SentCall["args"], at: performance.now() });
    return this.inner.invoke(name, argsJson);
  }
  onEvent(handler: (event: string, payload: unknown) => void): void {
    this.inner.onEvent(handler);
  }
}

/** The statement a sent call carried, as the `sqlite3` shell replays it. */
export const statementOf = (s: SentCall | undefined) => ({ query: s?.args.query ?? "", values: s?.args.values ?? [] });

/**
 * Makes the store and starts the host on it, with the web layer's progress lines silenced (they
 * would be thousands); `file` is the store's database, for the shell.
 */
export async function hostOnStore(store: () => Promise<string>): Promise<{ file: string; host: HostdBridge; bridge: RecordingBridge }> {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  const binary = hostdPath();
  expect(binary, "set DARIV_HOSTD to a built dariv-hostd").not.toBeNull();
  const dir = await store();
  const host = new HostdBridge(binary as string, dir);
  return { file: path.join(dir, "dariv.db"), host, bridge: new RecordingBridge(host) };
}
