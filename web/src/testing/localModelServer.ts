/**
 * The real local model server of `scripts/peers/local_model_server.mjs` (llama.cpp on a tiny model
 * it writes itself) as a child process on 127.0.0.1. It prints its port and stops when its standard
 * input closes. Where the engine cannot load on this machine the server says why and exits, and
 * `startLocalModelServer` answers that reason instead of a server.
 */
import { spawn } from "node:child_process";
import path from "node:path";
import readline from "node:readline";

const SCRIPT = path.resolve(__dirname, "../../../scripts/peers/local_model_server.mjs");

export interface LocalModelServer {
  /** "http://127.0.0.1:<port>". */
  origin: string;
  stop(): Promise<void>;
}

export interface LocalModelOptions {
  /** The server's own limit on generated tokens; an answer it cuts ends with "length". */
  predictCap?: number;
}

export async function startLocalModelServer(options: LocalModelOptions = {}): Promise<LocalModelServer | { unavailable: string }> {
  const proc = spawn("node", [SCRIPT, JSON.stringify(options)], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: proc.stdout });
  const first = await new Promise<{ port?: number; unavailable?: string }>((resolve, reject) => {
    proc.once("exit", (code) => reject(new Error(`the local model server exited (${code})`)));
    lines.once("line", (line) => resolve(JSON.parse(line) as { port?: number; unavailable?: string }));
  });
  if (first.port === undefined) {
    proc.stdin.end();
    return { unavailable: first.unavailable ?? "the local model server gave no port" };
  }
  return {
    origin: `http://127.0.0.1:${first.port}`,
    stop: () =>
      new Promise<void>((resolve) => {
        if (proc.exitCode !== null) return resolve();
        proc.once("exit", () => resolve());
        proc.stdin.end();
      }),
  };
}
