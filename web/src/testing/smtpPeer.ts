/**
 * The SMTP peer of `scripts/peers/smtp_peer.mjs` on 127.0.0.1, for tests: by default PLAIN and LOGIN
 * for "user" with "pass", no TLS (`options` are the script's, merged over those). It prints its port,
 * then one JSON line per accepted message.
 */
import { spawn } from "node:child_process";
import net from "node:net";
import path from "node:path";
import readline from "node:readline";

const SCRIPT = path.resolve(__dirname, "../../../scripts/peers/smtp_peer.mjs");

export interface SmtpReceived {
  from: string;
  rcpt: string[];
  /** The login the message came with. */
  user: string | null;
  data: string;
}

export interface SmtpPeer {
  port: number;
  /** Every message accepted so far, in order. */
  received: SmtpReceived[];
  /** The next accepted message not yet taken by an earlier call, waiting for it. */
  next(): Promise<SmtpReceived>;
  stop(): Promise<void>;
}

export async function startSmtpPeer(options: Record<string, unknown> = {}): Promise<SmtpPeer> {
  const settings = { authMethods: ["PLAIN", "LOGIN"], allowInsecureAuth: true, hideSTARTTLS: true, ...options };
  const proc = spawn("node", [SCRIPT, JSON.stringify(settings)], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: proc.stdout });
  const port = await new Promise<number>((resolve, reject) => {
    proc.once("exit", (code) => reject(new Error(`the SMTP peer exited (${code})`)));
    lines.once("line", (line) => resolve((JSON.parse(line) as { port: number }).port));
  });
  const received: SmtpReceived[] = [];
  const waiters: Array<() => void> = [];
  let taken = 0;
  lines.on("line", (line) => {
    const message = JSON.parse(line) as SmtpReceived;
    if (!message.data) return;
    received.push(message);
    waiters.splice(0).forEach((wake) => wake());
  });
  return {
    port,
    received,
    async next() {
      if (taken > received.length) taken = received.length;
      while (received.length <= taken) await new Promise<void>((wake) => waiters.push(wake));
      return received[taken++] as SmtpReceived;
    },
    stop: () =>
      new Promise<void>((resolve) => {
        if (proc.exitCode !== null) return resolve();
        proc.once("exit", () => resolve());
        proc.stdin.end();
      }),
  };
}

/** A port on 127.0.0.1 that nothing listens on (it was free a moment ago). */
export function unusedPort(): Promise<number> {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as net.AddressInfo;
      server.close(() => resolve(port));
    });
  });
}
