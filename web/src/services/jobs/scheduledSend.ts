/**
 * The job that sends the rows of the send-later queue whose time has come, through the account's
 * provider, each exactly once.
 */
import { getAccount } from "../../core/accounts/accounts";
import { parseAddressList } from "../../core/data/addresses";
import {
  claimScheduledEmail,
  failInterruptedScheduledEmails,
  getDueScheduledEmails,
  setScheduledEmailStatus,
  type DbScheduledEmail,
} from "../../core/data/scheduledEmails";
import { jobSwitch } from "../../core/jobs/periodicJob";
import { buildRawEmail } from "../../core/mime/buildRawEmail";
import type { RawEmailAttachment } from "../../core/mime/types";
import { getEmailProvider } from "../emailProviders";

const JOB_NAME = "ScheduledSend";
const INTERVAL_MS = 60_000;

/**
 * Whether a send failure may pass by itself: a 5xx status standing as a word (the server is busy
 * or refused for now), or the network (the host says "timed out" where others say "timeout").
 */
export function scheduledSendMayPass(errorText: string): boolean {
  const lower = errorText.toLowerCase();
  return /\b5\d\d\b/.test(errorText) || ["network", "timeout", "timed out", "econnrefused"].some((word) => lower.includes(word));
}

/** The addresses of a stored recipient text; a quoted name holding a comma stays one address. */
function recipients(text: string | null): string[] {
  return parseAddressList(text).map((entry) => (entry.name ? `${entry.name} <${entry.email}>` : entry.email));
}

function attachmentsOf(row: DbScheduledEmail): RawEmailAttachment[] {
  if (!row.attachment_paths) return [];
  try {
    const parsed = JSON.parse(row.attachment_paths) as unknown;
    if (!Array.isArray(parsed)) throw new Error("not a list");
    return parsed as RawEmailAttachment[];
  } catch {
    console.warn(`[${JOB_NAME}] Failed to parse attachment_paths for scheduled email ${row.id}`);
    return [];
  }
}

async function sendRow(row: DbScheduledEmail, from: string): Promise<void> {
  try {
    if (!(await claimScheduledEmail(row.id))) return;
    const provider = await getEmailProvider(row.account_id);
    const attachments = attachmentsOf(row);
    const cc = recipients(row.cc_addresses);
    const bcc = recipients(row.bcc_addresses);
    const raw = buildRawEmail({
      from,
      to: recipients(row.to_addresses),
      ...(cc.length > 0 ? { cc } : {}),
      ...(bcc.length > 0 ? { bcc } : {}),
      subject: row.subject ?? "",
      htmlBody: row.body_html,
      ...(row.thread_id ? { threadId: row.thread_id } : {}),
      ...(attachments.length > 0 ? { attachments } : {}),
    });
    await provider.sendMessage(raw, row.thread_id ?? undefined);
    await setScheduledEmailStatus(row.id, "sent");
  } catch (e) {
    console.error(`[${JOB_NAME}] Failed to send scheduled email ${row.id}:`, e);
    const text = e instanceof Error ? e.message : String(e);
    await setScheduledEmailStatus(row.id, scheduledSendMayPass(text) ? "pending" : "failed");
  }
}

let interruptedChecked = false;

/** One run: rows an earlier process left half-sent are given up, then every due row is sent. */
export async function runScheduledSend(): Promise<void> {
  if (!interruptedChecked) {
    for (const id of await failInterruptedScheduledEmails()) {
      console.warn(`[${JOB_NAME}] ${id} was interrupted while sending; marked failed`);
    }
    interruptedChecked = true;
  }
  for (const row of await getDueScheduledEmails()) {
    const account = await getAccount(row.account_id);
    if (!account) {
      await setScheduledEmailStatus(row.id, "failed");
      continue;
    }
    await sendRow(row, account.email);
  }
}

const job = jobSwitch(JOB_NAME, runScheduledSend, INTERVAL_MS);
export const startScheduledSendChecker = (): void => job.start();
/** Stops the job; settles when a run under way has finished. */
export const stopScheduledSendChecker = (): Promise<void> => job.stop();

/** Test seam: the next run counts as the window's first. */
export function resetScheduledSendForTests(): void {
  interruptedChecked = false;
}
