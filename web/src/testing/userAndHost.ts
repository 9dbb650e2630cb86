/**
 * `dariv-hostd` for everything but what a user and a desktop answer: the file dialogs, the
 * opener, the clipboard and the print dialog are recorded and answered by the test. Its private attachment folder lies in a folder of
 * the test's choosing.
 */
import { FakeBridge } from "../host/fakeBridge";
import { migratedHostd, type DbPeer } from "./dbPeers";

/** The real host for everything but the user's dialog and the desktop's opener. */
export class UserAndHost {
  readonly user = new FakeBridge();
  /** Relative paths whose next private write fails as one blocked by a viewer would. */
  readonly blocked = new Set<string>();
  constructor(private readonly host: DbPeer["bridge"]) {}
  get calls() {
    return this.host.calls;
  }
  invoke(name: string, argsJson: string): Promise<unknown> {
    if (/^plugin:(dialog|opener|clipboard|print)\|/.test(name)) return this.user.invoke(name, argsJson);
    if (name === "plugin:fs|write_private_file") {
      const target = (JSON.parse(argsJson) as { path: string }).path;
      // Linux lets a viewer's open file be replaced; other desktops' locks are what this stands for.
      if (this.blocked.delete(target)) return Promise.reject(`cannot replace ${target}: Text file busy`);
    }
    return this.host.invoke(name, argsJson);
  }
  onEvent(): void {}
}

/**
 * A maker for `useDbPeer`: a host whose runtime folder (and so its private attachment folder) is
 * `runtime()`, handed to `took` as it starts.
 */
export function userAndHostd(runtime: () => string, took: (bridge: UserAndHost) => void): () => Promise<DbPeer> {
  return async () => {
    const saved = process.env.XDG_RUNTIME_DIR;
    process.env.XDG_RUNTIME_DIR = runtime();
    try {
      const inner = await migratedHostd();
      const bridge = new UserAndHost(inner.bridge);
      took(bridge);
      return { bridge, dataDir: inner.dataDir, close: () => inner.close() };
    } finally {
      if (saved === undefined) delete process.env.XDG_RUNTIME_DIR;
      else process.env.XDG_RUNTIME_DIR = saved;
    }
  };
}
