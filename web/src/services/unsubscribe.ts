/**
 * Unsubscribing from a mailing list by its List-Unsubscribe headers, in the best way the list
 * offers: the one-click POST, else a mail to the list's address, else the list's page in the
 * user's browser. Every attempt is recorded per sender, which also lets the settings list every
 * sender that offers a way out and where the user stands with it.
 */
import { mailActions } from "../core/actions/mailActionPort";
import { getAccount } from "../core/accounts/accounts";
import { getDb } from "../core/db/database";
import { buildRawEmail } from "../core/mime/buildRawEmail";
import { fetch as hostFetch } from "../host/http";
import { openUrl } from "../host/opener";
import { parseUnsubscribeHeaders } from "./unsubscribeHeaders";

export { parseUnsubscribeHeaders, type UnsubscribeHeaders } from "./unsubscribeHeaders";

declare global {
  interface ImportMetaEnv {
    /** "true" only in test builds: lets the one-click POST reach a loopback address. */
    readonly VITE_UNSUBSCRIBE_ADMIT_LOOPBACK?: string;
  }
}

export type UnsubscribeMethod = "http_post" | "mailto" | "browser";

export interface UnsubscribeResult {
  method: UnsubscribeMethod;
  success: boolean;
}

export interface SubscriptionRow {
  from_address: string;
  from_name: string | null;
  latest_unsubscribe_header: string;
  latest_unsubscribe_post: string | null;
  message_count: number;
  latest_date: number;
  status: string | null;
}

const POST_TIMEOUT_MS = 15_000;
function ipv4Parts(host: string): number[] | null {
  const parts = host.split(".");
  if (parts.length !== 4 || parts.some((p) => !/^\d{1,3}$/.test(p))) return null;
  const numbers = parts.map(Number);
  return numbers.every((n) => n <= 255) ? numbers : null;
}

function ipv4Loopback([a]: number[]): boolean {
  return a === 127;
}

function ipv4Private([a, b]: number[]): boolean {
  return a === 0 || a === 10 || (a === 172 && b! >= 16 && b! <= 31) || (a === 192 && b === 168) || (a === 169 && b === 254);
}

/** The IPv4 address an IPv4-mapped IPv6 literal stands for, as the URL parser writes it. */
function mappedIpv4(ipv6: string): number[] | null {
  const hex = /^::ffff:([0-9a-f]{1,4}):([0-9a-f]{1,4})$/.exec(ipv6);
  if (!hex) return ipv4Parts(ipv6.replace(/^::ffff:/, ""));
  const high = parseInt(hex[1]!, 16);
  const low = parseInt(hex[2]!, 16);
  return [high >> 8, high & 255, low >> 8, low & 255];
}

/**
 * Why the one-click target may not be posted to, or null when it may. The address comes from a
 * mail header and the host's fetch knows no cross-origin rule: without this any mail could make
 * the program post to services on the user's machine or network.
 */
export function oneClickRefusal(target: string, admitLoopback = import.meta.env.VITE_UNSUBSCRIBE_ADMIT_LOOPBACK === "true"): string | null {
  let url: URL;
  try {
    url = new URL(target);
  } catch {
    return "not a URL";
  }
  if (url.protocol !== "https:") return "not https";
  if (url.username !== "" || url.password !== "") return "carries credentials";
  const host = url.hostname.toLowerCase();
  let loopback = false;
  let local = false;
  if (host === "localhost" || host.endsWith(".localhost")) loopback = true;
  else if (host.startsWith("[")) {
    const ipv6 = host.slice(1, -1);
    const mapped = ipv6.startsWith("::ffff:") ? mappedIpv4(ipv6) : null;
    if (mapped) {
      loopback = ipv4Loopback(mapped);
      local = ipv4Private(mapped);
    } else {
      loopback = ipv6 === "::1";
      local = ipv6 === "::" || /^f[cd][0-9a-f]{0,2}:/.test(ipv6) || /^fe[89ab][0-9a-f]?:/.test(ipv6);
    }
  } else {
    const v4 = ipv4Parts(host);
    if (v4) {
      loopback = ipv4Loopback(v4);
      local = ipv4Private(v4);
    }
  }
  if (local) return "a private or link-local address";
  if (loopback && !admitLoopback) return "a loopback address";
  return null;
}

async function postOneClick(httpUrl: string): Promise<boolean> {
  const refusal = oneClickRefusal(httpUrl);
  if (refusal) throw new Error(`one-click target refused: ${refusal}`);
  const response = await hostFetch(httpUrl, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: new TextEncoder().encode("List-Unsubscribe=One-Click"),
    maxRedirections: 0,
    timeout: POST_TIMEOUT_MS,
  });
  await response.body?.cancel().catch(() => undefined);
  return response.status >= 200 && response.status < 300;
}

async function mailUnsubscribe(accountId: string, mailtoAddress: string): Promise<boolean> {
  const question = mailtoAddress.indexOf("?");
  const to = question < 0 ? mailtoAddress : mailtoAddress.slice(0, question);
  const query = question < 0 ? "" : mailtoAddress.slice(question + 1);
  const subjectParam = /(?:^|&)subject=([^&]*)/i.exec(query);
  const subject = subjectParam ? decodeURIComponent(subjectParam[1]!) : "unsubscribe";
  const account = await getAccount(accountId);
  const raw = buildRawEmail({ from: account?.email ?? "", to: [to], subject, htmlBody: "unsubscribe" });
  const result = await mailActions().sendEmail(accountId, raw);
  return result.success;
}

async function recordUnsubscribeAction(record: {
  accountId: string;
  threadId: string;
  fromAddress: string;
  fromName: string | null;
  method: UnsubscribeMethod;
  target: string;
  success: boolean;
}): Promise<void> {
  const db = await getDb();
  await db.execute(
    `INSERT INTO unsubscribe_actions (id, account_id, thread_id, from_address, from_name, method, unsubscribe_url, status, unsubscribed_at)
     VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)
     ON CONFLICT(account_id, from_address) DO UPDATE SET
       status = excluded.status, unsubscribed_at = excluded.unsubscribed_at, method = excluded.method, thread_id = excluded.thread_id`,
    [
      crypto.randomUUID(),
      record.accountId,
      record.threadId,
      record.fromAddress.trim().toLowerCase(),
      record.fromName,
      record.method,
      record.target,
      record.success ? "unsubscribed" : "failed",
      Math.floor(Date.now() / 1000),
    ],
  );
}

/** Throws only when the attempt cannot be recorded; every way out that fails passes to the next. */
export async function executeUnsubscribe(
  accountId: string,
  threadId: string,
  fromAddress: string,
  fromName: string | null,
  listUnsubscribe: string | null,
  listUnsubscribePost: string | null,
): Promise<UnsubscribeResult> {
  const headers = parseUnsubscribeHeaders(listUnsubscribe, listUnsubscribePost);
  let method: UnsubscribeMethod = "browser";
  let success = false;

  if (headers.hasOneClick && headers.httpUrl) {
    try {
      success = await postOneClick(headers.httpUrl);
      method = "http_post";
    } catch (e) {
      console.error("One-click unsubscribe failed, trying fallback:", e);
    }
  }
  if (!success && headers.mailtoAddress) {
    try {
      if (await mailUnsubscribe(accountId, headers.mailtoAddress)) {
        method = "mailto";
        success = true;
      }
    } catch (e) {
      console.error("Mailto unsubscribe failed, trying fallback:", e);
    }
  }
  if (!success && headers.httpUrl) {
    try {
      await openUrl(headers.httpUrl);
      method = "browser";
      success = true;
    } catch (e) {
      console.error("Browser unsubscribe failed:", e);
    }
  }

  await recordUnsubscribeAction({
    accountId,
    threadId,
    fromAddress,
    fromName,
    method,
    target: headers.httpUrl ?? headers.mailtoAddress ?? listUnsubscribe ?? "",
    success,
  });
  return { method, success };
}

/** One row per sender with an unsubscribe header, newest first. */
export async function getSubscriptions(accountId: string): Promise<SubscriptionRow[]> {
  const db = await getDb();
  return db.select<SubscriptionRow>(
    `SELECT MIN(m.from_address) AS from_address, MAX(m.from_name) AS from_name,
            MAX(m.list_unsubscribe) AS latest_unsubscribe_header, MAX(m.list_unsubscribe_post) AS latest_unsubscribe_post,
            COUNT(*) AS message_count, MAX(m.date) AS latest_date, MAX(u.status) AS status
     FROM messages m
     LEFT JOIN unsubscribe_actions u ON u.account_id = m.account_id AND u.from_address = LOWER(m.from_address)
     WHERE m.account_id = $1 AND m.list_unsubscribe IS NOT NULL
     GROUP BY LOWER(m.from_address)
     ORDER BY latest_date DESC`,
    [accountId],
  );
}

export async function getUnsubscribeStatus(accountId: string, fromAddress: string): Promise<string | null> {
  const db = await getDb();
  const [row] = await db.select<{ status: string | null }>(
    "SELECT status FROM unsubscribe_actions WHERE account_id = $1 AND from_address = $2",
    [accountId, fromAddress.trim().toLowerCase()],
  );
  return row?.status ?? null;
}
