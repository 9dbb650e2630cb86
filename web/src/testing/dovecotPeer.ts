/**
 * The Dovecot peer of `scripts/peers/dovecot_peer.py` for web tests: a private Dovecot on
 * 127.0.0.1 that lives as long as its standard input stays open. Tests reach it through
 * `dariv-hostd`'s IMAP commands with the `ImapConfig` of `imapConfigOf`.
 */
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";

const SCRIPT = path.resolve(__dirname, "../../../scripts/peers/dovecot_peer.py");

export interface DovecotPeer {
  host: string;
  /** Plain IMAP; STARTTLS is offered on the same port. */
  plain: number;
  /** Implicit TLS. */
  tls: number;
  user: string;
  password: string;
  oauthToken: string;
  /** The folders the generated mailbox holds besides INBOX. */
  folders: string[];
  /** Ends the peer and waits for it to be gone. */
  stop(): Promise<void>;
}

export interface ImapConfig {
  host: string;
  port: number;
  security: "tls" | "starttls" | "none";
  username: string;
  password: string;
  auth_method: "password" | "oauth2";
  accept_invalid_certs: boolean;
}

const onPath = (name: string) =>
  (process.env.PATH ?? "").split(path.delimiter).some((dir) => dir !== "" && fs.existsSync(path.join(dir, name)));

/** Why the peer cannot run here (no `dovecot` or `python3` on the PATH), or null when it can. */
export function dovecotUnavailable(): string | null {
  if (!onPath("dovecot")) return "dovecot is not installed";
  if (!onPath("python3")) return "python3 is not installed";
  return null;
}

/** Starts a peer with the script's options (`--special-use`, `--messages 6`, …) and waits for its ports. */
export function startDovecotPeer(args: string[] = []): Promise<DovecotPeer> {
  const proc = spawn("python3", [SCRIPT, ...args], { stdio: ["pipe", "pipe", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (chunk: Buffer) => {
    stderr = (stderr + chunk.toString()).slice(-4000);
  });
  const exited = new Promise<void>((resolve) => proc.once("exit", () => resolve()));
  const stop = async () => {
    proc.stdin.end();
    const gone = await Promise.race([exited.then(() => true), new Promise<boolean>((r) => setTimeout(r, 15_000, false))]);
    if (!gone) proc.kill();
  };
  return new Promise<DovecotPeer>((resolve, reject) => {
    const lines = readline.createInterface({ input: proc.stdout });
    const fail = (why: string) => {
      void stop();
      reject(new Error(`the Dovecot peer did not start: ${why}`));
    };
    proc.once("error", (e) => fail(e.message));
    void exited.then(() => fail(`it exited: ${stderr}`));
    lines.once("line", (line) => {
      let info: Record<string, unknown>;
      try {
        info = JSON.parse(line) as Record<string, unknown>;
      } catch {
        return fail(`unreadable first line ${line}`);
      }
      if (typeof info.error === "string") return fail(info.error);
      resolve({
        host: String(info.host),
        plain: Number(info.plain),
        tls: Number(info.tls),
        user: String(info.user),
        password: String(info.password),
        oauthToken: String(info.oauth_token),
        folders: (info.folders as string[] | undefined) ?? [],
        stop,
      });
    });
  });
}

/** The peer's account: "tls" on the implicit-TLS port, "none" and "starttls" on the plain one. */
export function imapConfigOf(peer: DovecotPeer, security: ImapConfig["security"] = "none"): ImapConfig {
  return {
    host: peer.host,
    port: security === "tls" ? peer.tls : peer.plain,
    security,
    username: peer.user,
    password: peer.password,
    auth_method: "password",
    accept_invalid_certs: true,
  };
}
