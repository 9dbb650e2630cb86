/**
 * The send-later job on a migrated database with a scripted provider: which rows go, what they
 * carry, and where a failure leaves them.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { scriptedProvider, type ScriptedProvider } from "../../testing/actionTestKit";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { batchExecute } from "../../core/db/batchExecute";
import { getDb } from "../../core/db/database";
import { getDueScheduledEmails, scheduleEmail, scheduledEmailClock, type NewScheduledEmail } from "../../core/data/scheduledEmails";
import { clearEmailProvidersForTests, setEmailProviderForTests } from "../emailProviders";
import { resetScheduledSendForTests, runScheduledSend, scheduledSendMayPass } from "./scheduledSend";

useSqliteHost({ migrated: true });
const log = captureConsole();

const NOW_S = 1_800_000_000;
let provider: ScriptedProvider;

beforeEach(async () => {
  scheduledEmailClock.replace({ now: () => NOW_S * 1000 });
  resetScheduledSendForTests();
  provider = scriptedProvider();
  setEmailProviderForTests("acc", provider);
  await batchExecute([{ sql: "INSERT INTO accounts (id, email, display_name, provider) VALUES ('acc', 'me@dariv.se', 'Me', 'imap')", params: [] }]);
});

afterEach(() => {
  scheduledEmailClock.replace(null);
  clearEmailProvidersForTests();
});

const input = (patch: Partial<NewScheduledEmail> = {}): NewScheduledEmail => ({
  accountId: "acc",
  toAddresses: "a@x.se",
  ccAddresses: null,
  bccAddresses: null,
  subject: "Senare",
  bodyHtml: "<p>Hej</p>",
  replyToMessageId: null,
  threadId: null,
  scheduledAt: NOW_S - 1,
  signatureId: null,
  attachmentPaths: null,
  ...patch,
});

async function statusOf(id: string): Promise<string> {
  const db = await getDb();
  const [row] = await db.select<{ status: string }>("SELECT status FROM scheduled_emails WHERE id = $1", [id]);
  return row!.status;
}

const sentText = (call: number) => Buffer.from(provider.calls[call]!.args[0] as string, "base64url").toString();

describe("the send-later queue", () => {
  it("stores a pending row with created_at now and lists it once due, never in another status", async () => {
    const id = await scheduleEmail(input({ scheduledAt: NOW_S }));
    const db = await getDb();
    const [row] = await db.select<{ status: string; created_at: number }>("SELECT status, created_at FROM scheduled_emails WHERE id = $1", [id]);
    expect(row!.status).toBe("pending");
    expect(Math.abs(row!.created_at - Math.floor(Date.now() / 1000))).toBeLessThan(60);
    const others = ["sending", "sent", "failed", "queued_remote"];
    for (const status of others) {
      await batchExecute([
        { sql: "INSERT INTO scheduled_emails (id, account_id, to_addresses, body_html, scheduled_at, status) VALUES ($1, 'acc', 'x@y.se', '', 1, $1)", params: [status] },
      ]);
    }
    expect((await getDueScheduledEmails()).map((r) => r.id)).toEqual([id]);
  });
});

describe("the scheduled-send job", () => {
  it("sends a row due a second ago and leaves a later one alone", async () => {
    const due = await scheduleEmail(input());
    const later = await scheduleEmail(input({ scheduledAt: NOW_S + 60 }));
    await runScheduledSend();
    expect([await statusOf(due), await statusOf(later)]).toEqual(["sent", "pending"]);
    expect(provider.calls.map((c) => c.method)).toEqual(["sendMessage"]);
  });

  it("sends to each address of the list, with cc and bcc, from the account and into the thread", async () => {
    await scheduleEmail(input({ toAddresses: "a@x.se, b@y.se", ccAddresses: '"Doe, John" <j@x.se>', bccAddresses: "", threadId: "t9" }));
    await runScheduledSend();
    const text = sentText(0);
    expect(text).toMatch(/^From: me@dariv\.se\r$/m);
    expect(text).toMatch(/^To: a@x\.se, b@y\.se\r$/m);
    expect(text).toMatch(/^Cc: "Doe, John" <j@x\.se>\r$/m);
    expect(text).not.toMatch(/^Bcc:/m);
    expect(provider.calls[0]!.args[1]).toBe("t9");
  });

  it.each([
    { failure: "SMTP error 503 5.5.1 bad sequence", status: "pending" },
    { failure: "550 mailbox unavailable", status: "pending" },
    { failure: "Graph API error 401: unauthorised", status: "failed" },
    { failure: "SMTP send timed out after 120s connecting to smtp.x.se:465 — the server never responded.", status: "pending" },
    { failure: "network unreachable", status: "pending" },
    { failure: "connect ECONNREFUSED 127.0.0.1:25", status: "pending" },
    { failure: "authentication failed", status: "failed" },
  ])("leaves a row $status after the failure \"$failure\"", async ({ failure, status }) => {
    provider = scriptedProvider({ sendMessage: () => Promise.reject(new Error(failure)) });
    setEmailProviderForTests("acc", provider);
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const id = await scheduleEmail(input());
    await runScheduledSend();
    expect(await statusOf(id)).toBe(status);
    expect(errors).toHaveBeenCalledWith(`[ScheduledSend] Failed to send scheduled email ${id}:`, expect.objectContaining({ message: failure }));
    expect(scheduledSendMayPass(failure)).toBe(status === "pending");
  });

  it("fails the row of a deleted account without sending", async () => {
    const id = await scheduleEmail(input({ accountId: "gone" }));
    await runScheduledSend();
    expect(await statusOf(id)).toBe("failed");
    expect(provider.calls).toEqual([]);
  });

  it("sends without files when attachment_paths is not JSON, and with them when it is", async () => {
    const broken = await scheduleEmail(input({ subject: "Utan", attachmentPaths: "{nope" }));
    const files = JSON.stringify([
      { filename: "a.txt", mimeType: "text/plain", content: Buffer.from("ett").toString("base64") },
      { filename: "b.txt", mimeType: "text/plain", content: Buffer.from("två").toString("base64") },
    ]);
    await scheduleEmail(input({ subject: "Med", scheduledAt: NOW_S, attachmentPaths: files }));
    await runScheduledSend();
    expect(await statusOf(broken)).toBe("sent");
    expect(log.lines).toContain(`[ScheduledSend] Failed to parse attachment_paths for scheduled email ${broken}`);
    expect(sentText(0)).not.toMatch(/Content-Disposition: attachment/);
    expect(sentText(1).match(/Content-Disposition: attachment; filename=/g)).toHaveLength(2);
  });

  it("gives up a row left in 'sending' by an earlier process, once per window, and never sends it", async () => {
    const id = await scheduleEmail(input());
    await batchExecute([{ sql: "UPDATE scheduled_emails SET status = 'sending' WHERE id = $1", params: [id] }]);
    await runScheduledSend();
    expect(await statusOf(id)).toBe("failed");
    expect(log.lines).toContain(`[ScheduledSend] ${id} was interrupted while sending; marked failed`);
    expect(provider.calls).toEqual([]);
    // Later runs of the same window leave a row in 'sending' to the run that took it up.
    await batchExecute([{ sql: "UPDATE scheduled_emails SET status = 'sending' WHERE id = $1", params: [id] }]);
    await runScheduledSend();
    expect(await statusOf(id)).toBe("sending");
  });

  it("sends a row once when two runs overlap", async () => {
    const id = await scheduleEmail(input());
    await Promise.all([runScheduledSend(), runScheduledSend()]);
    expect(await statusOf(id)).toBe("sent");
    expect(provider.calls.map((c) => c.method)).toEqual(["sendMessage"]);
  });
});
