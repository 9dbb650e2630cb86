/**
 * A local, rule-based scam check of a conversation: no network and no model. It weighs who sent
 * the latest message, how the sender presents itself, whether the user knows the sender, what
 * the thread carries as attachments and whether the latest message's links lie about where they
 * go, and stores a level per thread. Assessed threads keep their level; trusting a sender holds
 * for every present and future thread from that address.
 */
import { hasCorrespondedWith } from "../../core/data/messages";
import { getDb } from "../../core/db/database";
import { detectLinkMismatch } from "./linkMismatch";

export { detectLinkMismatch };

export type ThreatLevel = "none" | "warn" | "danger";
export type StoredThreatLevel = ThreatLevel | "none_light" | "trusted";

export interface ThreatInput {
  fromName: string;
  fromAddress: string;
  myDomains: readonly string[];
  knownSender: boolean;
  establishedSender: boolean;
  attachmentNames: readonly string[];
  bodyHtml?: string;
}

export interface ThreatAssessment {
  level: ThreatLevel;
  score: number;
  signals: string[];
}

/** What a thread stores and what the views show. */
export interface ThreatVerdict {
  level: StoredThreatLevel | string;
  signals: string[];
}

export const riskyExtensions: ReadonlySet<string> = new Set([
  "html", "htm", "shtml", "xhtml", "docm", "xlsm", "pptm", "dotm", "xlsb", "iso", "img", "vhd", "exe", "scr", "com", "pif",
  "msi", "js", "jse", "vbs", "vbe", "wsf", "wsh", "hta", "cmd", "bat", "ps1", "lnk", "one", "svg", "chm",
]);

export const documentExtensions: ReadonlySet<string> = new Set(["docx", "doc", "xlsx", "xls", "pptx", "ppt", "pdf", "rtf", "zip", "7z", "rar"]);

/** Consumer mailboxes: their domain names a mail service, never the user's organisation. */
export const freeMailDomains: ReadonlySet<string> = new Set([
  "gmail.com", "googlemail.com",
  "outlook.com", "hotmail.com", "live.com", "msn.com",
  "yahoo.com",
  "icloud.com", "me.com",
  "aol.com",
  "proton.me", "protonmail.com",
  "telia.com", "bredband.net", "comhem.se",
]);

const WEIGHT = { spoofedEstablished: 1, spoofed: 3, spoofedNameEmail: 3, firstTime: 1, risky: 2, document: 1, linkMismatch: 2 } as const;
const DANGER_SCORE = 5;
const WARN_SCORE = 2;

const BATCH_PAUSE_MS = 40;
const DEFAULT_BATCH_LIMIT = 8;

function extensionOf(name: string): string {
  const trimmed = name.trim();
  const dot = trimmed.lastIndexOf(".");
  if (dot < 0) return "";
  return (/^[A-Za-z0-9]+/.exec(trimmed.slice(dot + 1))?.[0] ?? "").toLowerCase();
}

function domainOf(address: string): string {
  const at = address.lastIndexOf("@");
  return at < 0 ? "" : address.slice(at + 1).toLowerCase().trim();
}

/** The first label of each organisation domain, when long enough to mean a name ("acme" of acme.se). */
export function orgTokens(domains: readonly string[]): string[] {
  const tokens = new Set<string>();
  for (const raw of domains) {
    const domain = raw.toLowerCase().trim();
    if (domain === "" || freeMailDomains.has(domain)) continue;
    const token = domain.split(".")[0]!;
    if (token.length >= 4) tokens.add(token);
  }
  return [...tokens];
}

const NAME_ADDRESS = /[a-z0-9.+_-]+@([a-z0-9-]+(?:\.[a-z0-9-]+)+)/gi;

export function assessThreat(input: ThreatInput): ThreatAssessment {
  const signals: string[] = [];
  let score = 0;
  const raise = (signal: string, weight: number) => {
    signals.push(signal);
    score += weight;
  };
  const senderDomain = domainOf(input.fromAddress);
  const myDomains = input.myDomains.map((d) => d.toLowerCase().trim());
  const own = senderDomain !== "" && myDomains.includes(senderDomain);
  const name = input.fromName.toLowerCase();

  if (!own) {
    const names = [...orgTokens(myDomains), ...myDomains.filter((d) => d !== "")];
    if (names.some((n) => name.includes(n))) raise("spoofed_sender", input.establishedSender ? WEIGHT.spoofedEstablished : WEIGHT.spoofed);
  }
  if ([...input.fromName.matchAll(NAME_ADDRESS)].some((m) => m[1]!.toLowerCase() !== senderDomain)) {
    raise("spoofed_name_email", WEIGHT.spoofedNameEmail);
  }
  if (!input.knownSender) raise("first_time_sender", WEIGHT.firstTime);

  const extensions = input.attachmentNames.map(extensionOf);
  if (extensions.some((e) => riskyExtensions.has(e))) raise("risky_attachment", WEIGHT.risky);
  const doubtfulSender = signals.some((s) => s === "spoofed_sender" || s === "spoofed_name_email" || s === "first_time_sender");
  if (doubtfulSender && extensions.some((e) => documentExtensions.has(e))) raise("doc_attachment", WEIGHT.document);

  if (input.bodyHtml !== undefined && typeof DOMParser !== "undefined" && detectLinkMismatch(input.bodyHtml)) {
    raise("link_mismatch", WEIGHT.linkMismatch);
  }

  const onlyNew = signals.length === 1 && signals[0] === "first_time_sender";
  const level: ThreatLevel = onlyNew || score < WARN_SCORE ? "none" : score >= DANGER_SCORE ? "danger" : "warn";
  return { level, score, signals };
}

function parseSignals(text: string | null): string[] {
  if (!text) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter((s): s is string => typeof s === "string") : [];
  } catch {
    return [];
  }
}

async function saveThreatVerdict(accountId: string, threadId: string, verdict: ThreatVerdict): Promise<ThreatVerdict> {
  const db = await getDb();
  await db.execute("UPDATE threads SET threat_level = $1, threat_signals = $2 WHERE account_id = $3 AND id = $4", [
    verdict.level,
    JSON.stringify(verdict.signals),
    accountId,
    threadId,
  ]);
  return verdict;
}

interface LatestMessage {
  id: string;
  from_name: string | null;
  from_address: string | null;
  body_html?: string | null;
}

async function senderKnowledge(accountId: string, threadId: string, ownAddress: string, sender: string): Promise<{ known: boolean; established: boolean }> {
  let corresponded = false;
  if (ownAddress !== "") {
    try {
      corresponded = await hasCorrespondedWith(accountId, ownAddress, sender);
    } catch {
      corresponded = false;
    }
  }
  if (corresponded) return { known: true, established: true };
  const rows = await (await getDb()).select<{ count: number }>(
    "SELECT COUNT(*) AS count FROM messages WHERE account_id = $1 AND from_address COLLATE NOCASE = $2 AND thread_id <> $3",
    [accountId, sender, threadId],
  );
  const count = rows[0]?.count ?? 0;
  return { known: count >= 1, established: count >= 3 };
}

/**
 * The thread's verdict, assessed and stored when it has none. A light call reads no body (so it
 * cannot judge links) and stores a clean result as "none_light", which a full call assesses again.
 */
export async function ensureThreadThreat(
  accountId: string,
  threadId: string,
  ownAddresses: readonly string[],
  options: { light?: boolean } = {},
): Promise<ThreatVerdict> {
  const light = options.light === true;
  const db = await getDb();
  const [thread] = await db.select<{ threat_level: string | null; threat_signals: string | null }>(
    "SELECT threat_level, threat_signals FROM threads WHERE account_id = $1 AND id = $2",
    [accountId, threadId],
  );
  if (!thread) return { level: "none", signals: [] };
  if (thread.threat_level !== null && (light || thread.threat_level !== "none_light")) {
    return { level: thread.threat_level, signals: parseSignals(thread.threat_signals) };
  }

  const columns = light ? "id, from_name, from_address" : "id, from_name, from_address, body_html";
  const [latest] = await db.select<LatestMessage>(
    `SELECT ${columns} FROM messages WHERE account_id = $1 AND thread_id = $2 ORDER BY date DESC LIMIT 1`,
    [accountId, threadId],
  );
  const sender = latest?.from_address?.trim() ?? "";
  if (!latest || sender === "") return saveThreatVerdict(accountId, threadId, { level: "none", signals: [] });

  const attachments = await db.select<{ filename: string | null }>(
    `SELECT a.filename FROM attachments a JOIN messages m ON m.account_id = a.account_id AND m.id = a.message_id
     WHERE m.account_id = $1 AND m.thread_id = $2 AND COALESCE(a.is_inline, 0) = 0`,
    [accountId, threadId],
  );
  const trusted = await db.select("SELECT 1 FROM trusted_senders WHERE account_id = $1 AND address = LOWER($2)", [accountId, sender]);
  if (trusted.length > 0) return saveThreatVerdict(accountId, threadId, { level: "trusted", signals: [] });

  const knowledge = await senderKnowledge(accountId, threadId, ownAddresses[0] ?? "", sender);
  const assessment = assessThreat({
    fromName: latest.from_name ?? "",
    fromAddress: sender,
    myDomains: ownAddresses.map(domainOf).filter((d) => d !== ""),
    knownSender: knowledge.known,
    establishedSender: knowledge.established,
    attachmentNames: attachments.map((a) => a.filename ?? "").filter((n) => n.trim() !== ""),
    bodyHtml: light ? undefined : (latest.body_html ?? undefined),
  });
  const level = light && assessment.level === "none" ? "none_light" : assessment.level;
  return saveThreatVerdict(accountId, threadId, { level, signals: assessment.signals });
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Light-assesses up to `limit` of the given threads that have no verdict yet, one after another
 * with short pauses so the interface stays responsive; answers whether any came out flagged.
 */
export async function analyzeThreadsBatch(
  accountId: string,
  threadIds: readonly string[],
  ownAddresses: readonly string[],
  limit = DEFAULT_BATCH_LIMIT,
): Promise<boolean> {
  if (threadIds.length === 0) return false;
  const db = await getDb();
  const marks = threadIds.map((_, i) => `$${i + 3}`).join(", ");
  const rows = await db.select<{ id: string }>(
    `SELECT id FROM threads WHERE account_id = $1 AND threat_level IS NULL AND id IN (${marks}) LIMIT $2`,
    [accountId, limit, ...threadIds],
  );
  let flagged = false;
  for (const [index, { id }] of rows.entries()) {
    if (index > 0) await pause(BATCH_PAUSE_MS);
    try {
      const verdict = await ensureThreadThreat(accountId, id, ownAddresses, { light: true });
      if (verdict.level === "warn" || verdict.level === "danger") flagged = true;
    } catch {
      // One unreadable thread does not hold up the others.
    }
  }
  return flagged;
}

/** Trusts the thread's latest sender for the account; answers that address, or null without one. */
export async function trustThread(accountId: string, threadId: string): Promise<string | null> {
  const db = await getDb();
  const [latest] = await db.select<{ from_address: string | null }>(
    "SELECT from_address FROM messages WHERE account_id = $1 AND thread_id = $2 ORDER BY date DESC LIMIT 1",
    [accountId, threadId],
  );
  await db.execute("UPDATE threads SET threat_level = 'trusted' WHERE account_id = $1 AND id = $2", [accountId, threadId]);
  const address = latest?.from_address?.trim().toLowerCase() ?? "";
  if (address === "") return null;
  await db.execute("INSERT OR IGNORE INTO trusted_senders (account_id, address, created_at) VALUES ($1, $2, $3)", [accountId, address, Date.now()]);
  await db.execute(
    `UPDATE threads SET threat_level = 'trusted'
     WHERE account_id = $1 AND id IN (SELECT thread_id FROM messages WHERE account_id = $1 AND LOWER(from_address) = $2)`,
    [accountId, address],
  );
  return address;
}
