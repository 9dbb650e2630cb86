/**
 * A private Radicale (CalDAV server) on 127.0.0.1 for tests: a temporary folder, users from a
 * plain htpasswd file, and calendars laid out as Radicale stores them, so that a test starts with
 * the collections it names. Users may reach only their own collections.
 */
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { unusedPort } from "./smtpPeer";

export const RADICALE = "/usr/bin/radicale";

export interface RadicaleUser {
  password: string;
  /** Display names of the user's calendars; each gets a collection of its own (null: one without a name). */
  calendars?: Array<string | null>;
}

export interface RadicalePeer {
  /** "http://127.0.0.1:{port}", no trailing slash. */
  url: string;
  port: number;
  dir: string;
  stop(): Promise<void>;
}

/** Users with one, two and no calendars: the counts a calendar listing must tell apart. */
export const COUNTED_CALENDAR_USERS: Record<string, RadicaleUser> = {
  one: { password: "pw-one", calendars: ["Work"] },
  two: { password: "pw-two", calendars: ["Work", "Home"] },
  none: { password: "pw-none" },
};

/** Whether the peer can run here. */
export const radicaleAvailable = (): boolean => fs.existsSync(RADICALE);

function connects(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

export async function startRadicalePeer(users: Record<string, RadicaleUser>): Promise<RadicalePeer> {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "dariv-radicale-"));
  const root = path.join(dir, "collections", "collection-root");
  const htpasswd = path.join(dir, "users");
  fs.writeFileSync(htpasswd, Object.entries(users).map(([name, u]) => `${name}:${u.password}\n`).join(""));
  for (const [name, user] of Object.entries(users)) {
    fs.mkdirSync(path.join(root, name), { recursive: true });
    (user.calendars ?? []).forEach((calendar, i) => {
      const folder = path.join(root, name, `calendar-${i + 1}`);
      fs.mkdirSync(folder);
      const props = calendar === null ? { tag: "VCALENDAR" } : { tag: "VCALENDAR", "D:displayname": calendar };
      fs.writeFileSync(path.join(folder, ".Radicale.props"), JSON.stringify(props));
    });
  }
  const port = await unusedPort();
  let log = "";
  const proc = spawn(
    RADICALE,
    [
      "--config", "",
      "--server-hosts", `127.0.0.1:${port}`,
      "--auth-type", "htpasswd",
      "--auth-htpasswd-filename", htpasswd,
      "--auth-htpasswd-encryption", "plain",
      "--storage-filesystem-folder", path.join(dir, "collections"),
      "--rights-type", "owner_only",
      "--logging-level", "warning",
    ],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  proc.stderr.on("data", (chunk: Buffer) => {
    log = (log + chunk.toString()).slice(-4000);
  });
  const deadline = Date.now() + 15_000;
  while (!(await connects(port))) {
    if (proc.exitCode !== null || Date.now() > deadline) {
      proc.kill();
      throw new Error(`Radicale did not start: ${log}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    dir,
    stop: () =>
      new Promise<void>((resolve) => {
        const done = () => {
          fs.rmSync(dir, { recursive: true, force: true });
          resolve();
        };
        if (proc.exitCode !== null) return done();
        proc.once("exit", done);
        proc.kill();
      }),
  };
}
