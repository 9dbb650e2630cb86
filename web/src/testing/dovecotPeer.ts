/**
 * The Dovecot peer of `scripts/peers/dovecot_peer.py` for web tests: a private Dovecot on
 * 127.0.0.1 that lives as long as its standard input stays open. Tests reach it through
 * `dariv-hostd`'s IMAP commands with the `ImapConfig` of `imapConfigOf`.
 */
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { afterAll, beforeAll } from "vitest";
import type { BatchStatement } from "../core/db/batchExecute";
import type { ImapConfig } from "../sync/imap/imapTypes";
import { hostdPath } from "./hostdBridge";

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
  /** Every user of `--users N`, `user` first; each has a mailbox of its own, made alike. */
  users: string[];
  /** Ends the peer and waits for it to be gone. */
  stop(): Promise<void>;
}

export type { ImapConfig };

/** One message of a laid-out folder. */
export interface LayoutMessage {
  /** The whole RFC 5322 message, stored as given. */
  text: string;
  /** ISO 8601 (UTC when it names no offset) or Unix seconds; 14 Dec 2025 when absent. */
  internal_date?: string | number;
  /** System flags only: "\\Seen", "\\Flagged", "\\Draft", "\\Answered", "\\Deleted". */
  flags?: string[];
}

/** A folder the peer adds, or fills when it exists already ("INBOX" is the inbox). */
export interface LayoutFolder {
  /** As a client shows it: UTF-8, "." between levels. */
  name: string;
  /** Such as "\\Sent", announced by the server in its folder list. */
  special_use?: string;
  messages?: LayoutMessage[];
}

/** The peer's `--layout` file: messages take UIDs in list order, after the generated ones. */
export interface MailboxLayout {
  folders: LayoutFolder[];
}

const onPath = (name: string) =>
  (process.env.PATH ?? "").split(path.delimiter).some((dir) => dir !== "" && fs.existsSync(path.join(dir, name)));

/**
 * The system's Python, which the peer scripts need nothing beyond; a version manager's shim first on
 * the PATH would cost a second or more of every peer's start on a busy machine.
 */
export const PYTHON = fs.existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";

/** Why the peer cannot run here (no `dovecot` or `python3` on the PATH), or null when it can. */
export function dovecotUnavailable(): string | null {
  if (!onPath("dovecot")) return "dovecot is not installed";
  if (PYTHON === "python3" && !onPath("python3")) return "python3 is not installed";
  return null;
}

/** Why the tests that reach Dovecot through `dariv-hostd` cannot run here, or null when they can. */
export function imapPeersUnavailable(): string | null {
  return !hostdPath() ? "dariv-hostd is not built" : dovecotUnavailable();
}

/**
 * The peer of a test file: `start`ed before its first case, unless `unavailable` says why it
 * cannot run here, and stopped after its last. The answer gives the running peer.
 */
export function useDovecotPeer(unavailable: string | null, start: () => Promise<DovecotPeer>): () => DovecotPeer {
  let peer: DovecotPeer | undefined;
  beforeAll(async () => {
    if (unavailable) return;
    peer = await start();
  }, 120_000);
  afterAll(async () => {
    await peer?.stop();
  });
  return () => peer as DovecotPeer;
}

/**
 * The row of an IMAP account that signs in to `peer` at `port` (unencrypted) with its password,
 * in the clear: the account layer seals credentials on first read.
 */
export function peerAccountStatement(
  id: string,
  email: string,
  peer: Pick<DovecotPeer, "host" | "user" | "password">,
  port: number,
): BatchStatement {
  return {
    sql: `INSERT INTO accounts (id, email, provider, imap_host, imap_port, imap_security, imap_username, imap_password, auth_method)
          VALUES ($1, $2, 'imap', $3, $4, 'none', $5, $6, 'password')`,
    params: [id, email, peer.host, port, peer.user, peer.password],
  };
}

/**
 * An account that reads from the Dovecot peer and sends through the SMTP peer on `smtpPort` with
 * `smtpPassword`, over plain connections.
 */
export function sendingAccountStatement(
  id: string,
  email: string,
  peer: Pick<DovecotPeer, "host" | "plain" | "user" | "password">,
  smtpPort: number,
  smtpPassword: string,
): BatchStatement {
  return {
    sql: `INSERT INTO accounts (id, email, display_name, provider, imap_host, imap_port, imap_security, imap_username, imap_password,
            smtp_host, smtp_port, smtp_security, smtp_password, accept_invalid_certs)
          VALUES ($1, $2, 'Dariv Test', 'imap', $3, $4, 'none', $5, $6, '127.0.0.1', $7, 'none', $8, 1)`,
    params: [id, email, peer.host, peer.plain, peer.user, peer.password, smtpPort, smtpPassword],
  };
}

/** A read plain-text message from Åsa Öberg to Bo Ek, its Message-ID `<m{uid}@example.se>`. */
export function plainLayoutMessage(uid: number, m: { subject: string; date: number; text: string }): LayoutMessage {
  const lines = [
    "From: Åsa Öberg <asa@example.se>",
    "To: Bo Ek <bo@example.se>",
    `Subject: ${m.subject}`,
    `Date: ${new Date(m.date).toUTCString().replace("GMT", "+0000")}`,
    `Message-ID: <m${uid}@example.se>`,
    "MIME-Version: 1.0",
    "Content-Type: text/plain; charset=utf-8",
    "",
    m.text,
    "",
  ];
  return { text: lines.join("\r\n"), flags: ["\\Seen"] };
}

/**
 * An HTML mail from Firma at `domain` that shows `png` as its logo by content id
 * (`cid:logo@{domain}`), the picture a multipart/related part beside the HTML.
 */
export function logoMail(domain: string, subject: string, messageId: string, png: Buffer): string {
  return [
    `From: Firma <info@${domain}>`,
    "To: dariv@example.test",
    `Subject: ${subject}`,
    `Message-ID: <${messageId}@${domain}>`,
    "Date: Mon, 1 Dec 2025 10:00:00 +0000",
    "MIME-Version: 1.0",
    'Content-Type: multipart/related; boundary="rel"',
    "",
    "--rel",
    "Content-Type: text/html; charset=utf-8",
    "",
    `<p>Hej <img src="cid:logo@${domain}"></p>`,
    "--rel",
    "Content-Type: image/png; name=logo.png",
    "Content-Transfer-Encoding: base64",
    `Content-ID: <logo@${domain}>`,
    "Content-Disposition: inline; filename=logo.png",
    "",
    png.toString("base64"),
    "--rel--",
    "",
  ].join("\r\n");
}

/**
 * Starts a peer with the script's options (`--special-use`, `--messages 6`, …) and waits for its
 * ports. A layout adds its folders and messages to what the options make.
 */
export function startDovecotPeer(args: string[] = [], layout?: MailboxLayout): Promise<DovecotPeer> {
  let layoutDir: string | undefined;
  if (layout) {
    layoutDir = fs.mkdtempSync(path.join(os.tmpdir(), "dariv-layout-"));
    const file = path.join(layoutDir, "layout.json");
    fs.writeFileSync(file, JSON.stringify(layout));
    args = [...args, "--layout", file];
  }
  const proc = spawn(PYTHON, [SCRIPT, ...args], { stdio: ["pipe", "pipe", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (chunk: Buffer) => {
    stderr = (stderr + chunk.toString()).slice(-4000);
  });
  const exited = new Promise<void>((resolve) => proc.once("exit", () => resolve()));
  // The peer has read its layout before it answers or exits; the file is not needed after that.
  const dropLayout = () => {
    if (layoutDir) fs.rmSync(layoutDir, { recursive: true, force: true });
    layoutDir = undefined;
  };
  void exited.then(dropLayout);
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
      dropLayout();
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
        users: (info.users as string[] | undefined) ?? [String(info.user)],
        stop,
      });
    });
  });
}

/**
 * A peer started with `--users N` hands each case a fresh mailbox of its own: the answer is the
 * same server seen as its next unused user. Stopping it is left to whoever started the server.
 */
export function nextMailbox(peer: DovecotPeer): () => DovecotPeer {
  let used = 0;
  return () => {
    const user = peer.users[used++];
    if (user === undefined) throw new Error(`the Dovecot peer has only ${peer.users.length} users; start it with more`);
    return { ...peer, user, stop: async () => {} };
  };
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
