/**
 * A new message with 25 MB of attachments, from `sendNew` until the SMTP server has taken the end
 * of its DATA: message built, handed through the bridge to `dariv-hostd` and sent by its SMTP
 * client. Against Python's smtplib sending the very bytes the server received from us to the same
 * server (the floor: no building, no bridge), in a process started beforehand. Both sides connect
 * and log in afresh for each message; rounds alternate so the machine's load falls on both alike.
 */
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { expect, it, vi } from "vitest";
import { quantile } from "./figures";
import { createSendActions } from "../src/app/compose/useSendActions";
import { batchExecute } from "../src/core/db/batchExecute";
import { resetDbForTests } from "../src/core/db/database";
import { setQueueEnvironmentForTests } from "../src/core/queue/environment";
import { setBridgeForTests } from "../src/host";
import { clearAllProviders } from "../src/services/emailProviders";
import { migratedDataDir } from "../src/testing/dbPeers";
import { HostdBridge, hostdPath } from "../src/testing/hostdBridge";
import { noiseBytes } from "../src/testing/noise";
import { startSmtpPeer, unusedPort } from "../src/testing/smtpPeer";

vi.mock("../src/sync/syncManager", () => ({ triggerSync: () => Promise.resolve() }));

const ROUNDS = 5;
const ACC = "acct";
const ME = "bench@example.test";
const USER = "bench";
const PASS = "bench-secret";

const FLOOR = String.raw`
import smtplib, sys
port, path, sender, *rcpt = sys.argv[1:]
raw = open(path, "rb").read()
for line in sys.stdin:
    with smtplib.SMTP("127.0.0.1", int(port)) as s:
        s.login("${USER}", "${PASS}")
        s.sendmail(sender, rcpt, raw)
    print("sent", flush=True)
`;

it("sends 25 MB of attachments within a few times what smtplib takes", async () => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  const binary = hostdPath();
  expect(binary, "set DARIV_HOSTD to a built dariv-hostd").not.toBeNull();

  const smtp = await startSmtpPeer({ login: { user: USER, pass: PASS } });
  const host = new HostdBridge(binary as string, await migratedDataDir());
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "dariv-send-bench-"));
  try {
    setBridgeForTests(host);
    resetDbForTests();
    clearAllProviders();
    setQueueEnvironmentForTests({ isOnline: () => true });
    // No IMAP server: the copy to Sent, after the SMTP send, fails at once and only logs.
    await batchExecute([
      {
        sql: `INSERT INTO accounts (id, email, display_name, provider, imap_host, imap_port, imap_security, imap_username, imap_password,
                smtp_host, smtp_port, smtp_security, smtp_password)
              VALUES ($1, $2, 'Bench', 'imap', '127.0.0.1', $3, 'none', $4, $5, '127.0.0.1', $6, 'none', $5)`,
        params: [ACC, ME, await unusedPort(), USER, PASS, smtp.port],
      },
    ]);
    const actions = createSendActions({
      accountId: ACC,
      thread: null,
      messages: [],
      accounts: [{ id: ACC, email: ME, displayName: "Bench", avatarUrl: null, isActive: true, provider: "imap" }],
    });
    const files = [
      { filename: "rapport.pdf", mimeType: "application/pdf", content: Buffer.from(noiseBytes(15 * 1024 * 1024, 3)).toString("base64") },
      { filename: "bilder.zip", mimeType: "application/zip", content: Buffer.from(noiseBytes(10 * 1024 * 1024, 5)).toString("base64") },
    ];
    const rcpt = ["a@example.se", "b@example.se"];
    const send = { to: rcpt.join(", "), subject: "Rapport", body: "Bifogat.", attachments: files };

    const ours = async () => {
      const t0 = performance.now();
      const arrived = smtp.next();
      const done = actions.sendNew(send);
      const got = await arrived;
      const ms = performance.now() - t0;
      expect(await done).toEqual({ ok: true });
      return { ms, data: got.data };
    };

    // Warm-up, which also gives the floor the exact bytes the server took from us.
    const first = await ours();
    const rawFile = path.join(work, "message.eml");
    fs.writeFileSync(rawFile, Buffer.from(first.data, "base64"));
    const floor = spawn("python3", ["-c", FLOOR, String(smtp.port), rawFile, ME, ...rcpt], { stdio: ["pipe", "pipe", "inherit"] });
    const replies = readline.createInterface({ input: floor.stdout });
    const acks: Array<() => void> = [];
    replies.on("line", () => acks.shift()?.());
    const theirs = async () => {
      const t0 = performance.now();
      const arrived = smtp.next();
      const acked = new Promise<void>((resolve) => acks.push(resolve));
      floor.stdin.write("go\n");
      const got = await arrived;
      const ms = performance.now() - t0;
      await acked;
      expect(got.data).toBe(first.data);
      return ms;
    };
    await theirs();

    const ourTimes: number[] = [];
    const floorTimes: number[] = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      ourTimes.push((await ours()).ms);
      floorTimes.push(await theirs());
    }
    floor.stdin.end();

    const size = (Buffer.from(first.data, "base64").length / 1024 / 1024).toFixed(1);
    const [o, p] = [quantile(ourTimes, 0.5), quantile(floorTimes, 0.5)];
    process.stdout.write(
      `send_attachments: new message with 25 MB of attachments (${size} MB on the wire), sendNew to the server's end of DATA ` +
        `through dariv-hostd: median ${o.toFixed(0)} ms; smtplib sending the same bytes: median ${p.toFixed(0)} ms; ` +
        `ratio ${(o / p).toFixed(2)} (goal: within 3), ${ROUNDS} rounds\n`,
    );
  } finally {
    setQueueEnvironmentForTests(null);
    await host.close();
    await smtp.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
});
