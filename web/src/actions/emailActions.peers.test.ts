/**
 * The email actions against real servers: a provider whose methods are `dariv-hostd`'s own IMAP
 * and SMTP commands, aimed at the Dovecot peer and at the SMTP peer, so that every failure the
 * actions classify is a text the host really produces (a wrong password, a closed port, a
 * refused SMTP login), and every success a change the server really made.
 */
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../host";
import { clearEmailProvidersForTests, setEmailProviderForTests, type EmailProvider } from "../services/emailProviders";
import { useThreadStore } from "../stores/threadStore";
import { triggerSync } from "../sync/syncManager";
import { migratedHostd, useDbPeer } from "../testing/dbPeers";
import { imapConfigOf, imapPeersUnavailable, startDovecotPeer, type DovecotPeer, type ImapConfig } from "../testing/dovecotPeer";
import { captureConsole } from "../testing/harness";
import { setQueueEnvironmentForTests } from "../core/queue/environment";
import { processQueue, resetQueueProcessorForTests } from "./queueProcessor";
import { toastHub } from "../core/toastHub";
import { labelsOf, queueRows, seedThread } from "../testing/actionTestKit";
import { archiveThread, markThreadRead, sendEmail, trashThread, type EmailActionResult } from "./emailActions";
import { providerRejectingAll } from "../testing/actionTestKit";
import { startSmtpPeer, unusedPort } from "../testing/smtpPeer";

vi.mock("../sync/syncManager", () => ({ triggerSync: vi.fn(() => Promise.resolve()) }));
vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

const unavailable = imapPeersUnavailable();

let dovecot: DovecotPeer | undefined;
let smtp: { port: number; stop(): Promise<void> } | undefined;
let closedPort = 0;
let online = true;
const console_ = captureConsole();

beforeAll(async () => {
  if (unavailable) return;
  [dovecot, smtp, closedPort] = await Promise.all([startDovecotPeer(["--messages", "4", "--read-only", "Trash"]), startSmtpPeer(), unusedPort()]);
});

afterAll(async () => {
  await Promise.all([dovecot?.stop(), smtp?.stop()]);
});

type Imap = "good" | "wrong password" | "closed port";
type Smtp = "good" | "wrong password";

function imapConfig(kind: Imap): ImapConfig {
  const config = imapConfigOf(dovecot!);
  if (kind === "wrong password") return { ...config, password: `${config.password}-not` };
  if (kind === "closed port") return { ...config, port: closedPort };
  return config;
}

function smtpConfig(kind: Smtp): ImapConfig {
  return {
    host: "127.0.0.1",
    port: smtp!.port,
    security: "none",
    username: "user",
    password: kind === "good" ? "pass" : "wrong",
    auth_method: "password",
    accept_invalid_certs: false,
  };
}

const uids = (messageIds: string[]) => messageIds.map(Number);

/** The account's provider, speaking through the host's commands; message ids are INBOX UIDs. */
function hostProvider(imap: Imap, smtpKind: Smtp = "good"): EmailProvider {
  const config = imapConfig(imap);
  return {
    ...providerRejectingAll("not used by these tests", "a1"),
    archive: async (_t, ids) => void (await invoke("imap_move_messages", { config, folder: "INBOX", uids: uids(ids), destination: "Archive" })),
    // The peer's Trash takes no mail: every delete is refused for good.
    trash: async (_t, ids) => void (await invoke("imap_move_messages", { config, folder: "INBOX", uids: uids(ids), destination: "Trash" })),
    markRead: async (_t, ids, read) => void (await invoke("imap_set_flags", { config, folder: "INBOX", uids: uids(ids), flags: ["\\Seen"], add: read })),
    sendMessage: async (raw) => {
      await invoke("smtp_send_email", { config: smtpConfig(smtpKind), rawEmail: raw });
      return { id: "sent" };
    },
  };
}

async function inboxCount(): Promise<number> {
  const status = await invoke<{ exists: number }>("imap_get_folder_status", { config: imapConfig("good"), folder: "INBOX" });
  return status.exists;
}

const RAW = Buffer.from("From: user@example.org\r\nTo: bo@example.org\r\nSubject: Hej\r\n\r\nHej Bo\r\n").toString("base64url");

describe.skipIf(unavailable)("email actions against Dovecot and the SMTP peer through dariv-hostd", () => {
  useDbPeer(migratedHostd);

  beforeEach(async () => {
    online = true;
    setQueueEnvironmentForTests({ isOnline: () => online });
    clearEmailProvidersForTests();
    resetQueueProcessorForTests();
    toastHub.clear();
    vi.mocked(triggerSync).mockClear();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await seedThread({ threadId: "t1", labels: ["INBOX"] });
    useThreadStore.getState().setThreads([{ id: "t1", accountId: "a1", isRead: false } as never]);
  });

  interface Case {
    label: string;
    imap?: Imap;
    smtp?: Smtp;
    run: () => Promise<EmailActionResult>;
    result: { success: boolean; queued?: true; error?: RegExp };
    /** [type, next_retry_at] per queue row afterwards */
    rows: Array<[string, null]>;
    /** isRead of the list's thread afterwards */
    listRead?: boolean;
  }

  const CASES: Case[] = [
    {
      label: "an archive with a wrong password waits in the queue",
      imap: "wrong password",
      run: () => archiveThread("a1", "t1", ["1"]),
      result: { success: true, queued: true },
      rows: [["archive", null]],
    },
    {
      label: "a read mark with a wrong password fails",
      imap: "wrong password",
      run: () => markThreadRead("a1", "t1", ["1"], true),
      result: { success: false, error: /^Login failed: / },
      rows: [],
      listRead: false,
    },
    {
      label: "a read mark against a closed port waits in the queue",
      imap: "closed port",
      run: () => markThreadRead("a1", "t1", ["1"], true),
      result: { success: true, queued: true },
      rows: [["markRead", null]],
      listRead: true,
    },
    {
      label: "a send with a refused SMTP login fails",
      smtp: "wrong password",
      run: () => sendEmail("a1", RAW),
      result: { success: false, error: /authentication failed/ },
      rows: [],
    },
  ];

  it.each(CASES)("$label", async ({ imap, smtp: smtpKind, run, result, rows, listRead }) => {
    setEmailProviderForTests("a1", hostProvider(imap ?? "good", smtpKind ?? "good"));

    const outcome = await run();

    expect({ ...outcome, error: undefined }).toEqual({ ...result, error: undefined });
    if (result.error) expect(outcome.error).toMatch(result.error);
    expect((await queueRows()).map((r) => [r.operation_type, r.next_retry_at])).toEqual(rows);
    expect(triggerSync).not.toHaveBeenCalled();
    if (listRead !== undefined) expect(useThreadStore.getState().threadMap.get("t1")?.isRead).toBe(listRead);
  });

  it("moves the message on the server, and replays a queued archive there once the login works", async () => {
    const before = await inboxCount();
    setEmailProviderForTests("a1", hostProvider("good"));
    expect(await archiveThread("a1", "t1", ["1"])).toMatchObject({ success: true });
    expect(await inboxCount()).toBe(before - 1);
    expect(await queueRows()).toEqual([]);

    setEmailProviderForTests("a1", hostProvider("wrong password"));
    expect(await archiveThread("a1", "t1", ["2"])).toEqual({ success: true, queued: true });
    expect(console_.lines.some((l) => l.startsWith("[emailActions] archive failed (retryable) — queued: Login failed: "))).toBe(true);
    setEmailProviderForTests("a1", hostProvider("good"));
    await processQueue();

    expect(await inboxCount()).toBe(before - 2);
    expect(await queueRows()).toEqual([]);
    expect(await labelsOf("t1")).toEqual([]);
  });

  it("puts a delete that the server refuses for good back into the inbox and the list, with the delete's toast", async () => {
    const before = await inboxCount();
    setEmailProviderForTests("a1", hostProvider("good"));

    const outcome = await trashThread("a1", "t1", ["3"]);

    expect(outcome).toMatchObject({ success: false, error: expect.stringMatching(/NOPERM/) });
    expect(await inboxCount()).toBe(before);
    expect(await labelsOf("t1")).toEqual(["INBOX"]);
    expect(useThreadStore.getState().threads.map((t) => t.id)).toEqual(["t1"]);
    expect(await queueRows()).toEqual([]);
    expect(toastHub.snapshot().map((t) => [t.kind, t.title])).toEqual([["error", "The delete did not reach the server"]]);
  });

  it("sends through the SMTP peer and then asks for a sync of the account", async () => {
    setEmailProviderForTests("a1", hostProvider("good", "good"));
    let syncDone = 0;
    const count = () => void (syncDone += 1);
    window.addEventListener("dariv-sync-done", count);

    expect(await sendEmail("a1", RAW)).toEqual({ success: true, data: { id: "sent" } });
    window.removeEventListener("dariv-sync-done", count);

    expect(triggerSync).toHaveBeenCalledWith(["a1"]);
    expect(syncDone).toBe(2);
  });
});
