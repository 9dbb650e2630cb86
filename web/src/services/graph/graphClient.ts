/**
 * The Microsoft Graph REST client of one Microsoft 365 account: one request (or one paged series)
 * per mail operation, the account's bearer token on each, throttled reads retried.
 *
 * Reads of all accounts share two slots: Graph throttles per mailbox and per app, and a sync that
 * fans out over folders otherwise earns 429s that slow every account at once. Writes bypass the
 * slots; they are few and a user is waiting for them.
 */
import { getAccount } from "../../core/accounts/accounts";
import { replaceableClock, type PausingClock } from "../../core/clock";
import { ensureFreshToken } from "../../core/oauth/oauthTokenManager";
import { fetch as hostFetch } from "../../host/http";

declare global {
  interface ImportMetaEnv {
    /** Graph v1.0 service root, e.g. "https://graph.microsoft.com/v1.0". */
    readonly VITE_GRAPH_ROOT?: string;
    /** Graph beta service root, used by the recall call alone. */
    readonly VITE_GRAPH_BETA_ROOT?: string;
  }
}

function root(value: string | undefined, fallback: string): string {
  const v = (value ?? "").trim();
  return (v === "" ? fallback : v).replace(/\/+$/, "");
}

// Read per request, so a test build (or a test) can point the client at a local peer.
export const graphRoot = (): string => root(import.meta.env.VITE_GRAPH_ROOT, "https://graph.microsoft.com/v1.0");
export const graphBetaRoot = (): string => root(import.meta.env.VITE_GRAPH_BETA_ROOT, "https://graph.microsoft.com/beta");

const MAX_RETRIES = 3;
const BACKOFF_BASE_MS = 1000;
const MAX_READS_IN_FLIGHT = 2;
const LARGE_BODY_CHARS = 60_000;
const REQUEST_LIMIT_MS = 60_000;
const MIME_SEND_LIMIT_MS = 300_000;
const PREFER_HTML = 'outlook.body-content-type="html"';

export const MESSAGE_SELECT = [
  "id",
  "conversationId",
  "subject",
  "bodyPreview",
  "body",
  "from",
  "toRecipients",
  "ccRecipients",
  "bccRecipients",
  "replyTo",
  "receivedDateTime",
  "sentDateTime",
  "lastModifiedDateTime",
  "isRead",
  "isDraft",
  "importance",
  "flag",
  "hasAttachments",
  "internetMessageId",
  "parentFolderId",
  "categories",
  "internetMessageHeaders",
].join(",");
export const MESSAGE_LIST_SELECT = MESSAGE_SELECT.split(",")
  .filter((f) => f !== "body")
  .join(",");
const ATTACHMENT_META_FIELDS = "id,name,contentType,size,isInline,microsoft.graph.fileAttachment/contentId";
export const ATTACHMENT_META_EXPAND = `attachments($select=${ATTACHMENT_META_FIELDS})`;
export const FOLDER_SELECT = "id,displayName,parentFolderId,childFolderCount,totalItemCount,unreadItemCount,isHidden";
const WELL_KNOWN_FOLDERS = ["inbox", "sentitems", "drafts", "deleteditems", "junkemail", "archive"] as const;

/** One attachment of a message as Graph lists it, without its content. */
export interface GraphAttachmentMeta {
  id?: string | null;
  name?: string | null;
  contentType?: string | null;
  size?: number | null;
  isInline?: boolean | null;
  contentId?: string | null;
}

export interface GraphEmailAddress {
  address?: string | null;
  name?: string | null;
}

/** A recipient as Graph writes one. */
export interface GraphRecipient {
  emailAddress: { address: string; name?: string };
}

export interface GraphHeader {
  name: string;
  value: string;
}

/** A message as the `MESSAGE_SELECT` fields (and the expanded attachments) give it. */
export interface GraphMessage {
  id: string;
  conversationId?: string | null;
  subject?: string | null;
  bodyPreview?: string | null;
  body?: { contentType?: string | null; content?: string | null } | null;
  from?: { emailAddress?: GraphEmailAddress | null } | null;
  toRecipients?: Array<{ emailAddress: GraphEmailAddress }> | null;
  ccRecipients?: Array<{ emailAddress: GraphEmailAddress }> | null;
  bccRecipients?: Array<{ emailAddress: GraphEmailAddress }> | null;
  replyTo?: Array<{ emailAddress: GraphEmailAddress }> | null;
  receivedDateTime?: string | null;
  sentDateTime?: string | null;
  lastModifiedDateTime?: string | null;
  isRead?: boolean;
  isDraft?: boolean;
  importance?: string;
  flag?: { flagStatus?: string | null } | null;
  hasAttachments?: boolean;
  internetMessageId?: string | null;
  parentFolderId?: string | null;
  categories?: string[];
  internetMessageHeaders?: GraphHeader[] | null;
  attachments?: GraphAttachmentMeta[] | null;
  "@odata.type"?: string;
  "@removed"?: { reason?: string };
}

export interface GraphMailFolder {
  id: string;
  displayName: string;
  parentFolderId?: string | null;
  childFolderCount?: number;
  totalItemCount?: number;
  unreadItemCount?: number;
  isHidden?: boolean;
  wellKnownName?: string;
}

export interface GraphPage<T> {
  value: T[];
  "@odata.nextLink"?: string;
  "@odata.deltaLink"?: string;
}

export interface GraphDeltaResult {
  value: GraphMessage[];
  "@odata.deltaLink"?: string;
}

export interface GraphFlagState {
  id: string;
  isRead: boolean;
  isStarred: boolean;
  parentFolderId: string | null;
}

export interface GraphRecallResult {
  status: string;
  detail: string;
}

/** A message to be delivered later by Exchange; `deferredSendTime` is ISO 8601 in UTC. */
export interface GraphDeferredMessage {
  subject: string;
  body: { contentType: "HTML" | "Text"; content: string };
  toRecipients: GraphRecipient[];
  ccRecipients?: GraphRecipient[];
  bccRecipients?: GraphRecipient[];
  internetMessageHeaders?: GraphHeader[];
  deferredSendTime: string;
}

/** A file attachment of a draft; `contentBytes` is standard base64. */
export interface GraphFileAttachment {
  name: string;
  contentType: string;
  contentBytes: string;
}

export interface ListMessagesOptions {
  top?: number;
  skip?: number;
  filter?: string;
  includeBody?: boolean;
  orderBy?: string;
}

export interface ListAllMessagesOptions {
  filter?: string;
  includeBody?: boolean;
  onPage?: (items: GraphMessage[], total: number) => void;
}

// ---- the clock of the waits, replaceable by tests ----

const clock = replaceableClock();
let limits = { request: REQUEST_LIMIT_MS, mimeSend: MIME_SEND_LIMIT_MS };

/** Test seam: the back-off waits go through `sleep`; without arguments the real clock returns. */
export function setGraphClockForTests(next?: Partial<PausingClock>): void {
  clock.replace(next ?? null);
}

/** Test seam: shorter time limits for a request and a MIME send (ms); without arguments the real ones. */
export function setGraphTimeLimitsForTests(next?: { request: number; mimeSend: number }): void {
  limits = next ?? { request: REQUEST_LIMIT_MS, mimeSend: MIME_SEND_LIMIT_MS };
}

// ---- the read limiter, shared by every client of every account ----

let readsInFlight = 0;
const waitingReads: Array<() => void> = [];

async function takeReadSlot(): Promise<void> {
  if (readsInFlight < MAX_READS_IN_FLIGHT) {
    readsInFlight++;
    return;
  }
  // The slot is handed over by the read that ends, so the count never dips between the two.
  await new Promise<void>((resolve) => waitingReads.push(resolve));
}

function giveReadSlot(): void {
  const next = waitingReads.shift();
  if (next) next();
  else readsInFlight--;
}

async function withReadSlot<T>(run: () => Promise<T>): Promise<T> {
  await takeReadSlot();
  try {
    return await run();
  } finally {
    giveReadSlot();
  }
}

/** Reads in flight and waiting; for tests. */
export function readLimiterForTests(): { inFlight: number; waiting: number } {
  return { inFlight: readsInFlight, waiting: waitingReads.length };
}

// ---- transport ----

interface Answer {
  status: number;
  headers: Headers;
  text: string;
}

const originOf = (url: string): string => {
  try {
    return new URL(url).origin;
  } catch {
    return url;
  }
};

/**
 * The bearer token may only ever reach the configured Graph roots. Next-page and delta links come
 * from answers and from the database, so one that names another origin is refused before anything,
 * the token included, is sent.
 */
function resolveUrl(path: string): string {
  if (!path.startsWith("http")) return graphRoot() + path;
  const origin = originOf(path);
  if (origin !== originOf(graphRoot()) && origin !== originOf(graphBetaRoot())) {
    throw new Error(`Refusing to send a Graph request to ${origin}`);
  }
  return path;
}

interface SendInit {
  method: string;
  headers: Record<string, string>;
  body?: string;
  limitMs: number;
}

/**
 * One attempt with its own time limit: the host's fetch has only a connect time-out, and one hung
 * read would otherwise hold its slot for ever. The abort also cancels the transfer in the host.
 */
async function send(url: string, init: SendInit): Promise<Answer> {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, init.limitMs);
  // Large bodies are too slow to cross the bridge as base64 JSON; the web view sends them itself.
  const viaWebView = init.body !== undefined && init.body.length > LARGE_BODY_CHARS;
  try {
    const request = { method: init.method, headers: init.headers, body: init.body, signal: controller.signal };
    const response = viaWebView ? await globalThis.fetch(url, request) : await hostFetch(url, request);
    const text = await response.text();
    return { status: response.status, headers: response.headers, text };
  } catch (e) {
    if (timedOut) throw new Error(`Graph request timed out after ${Math.ceil(init.limitMs / 1000)}s`);
    throw e;
  } finally {
    clearTimeout(timer);
  }
}

const ok = (status: number) => status >= 200 && status < 300;

/** The wait before retry `attempt` + 1: Retry-After in whole seconds when given, else doubling. */
function backoff(headers: Headers, attempt: number): number {
  const retryAfter = headers.get("retry-after");
  if (retryAfter !== null) {
    const seconds = parseInt(retryAfter, 10);
    return Number.isFinite(seconds) ? seconds * 1000 : 0;
  }
  return BACKOFF_BASE_MS * 2 ** attempt;
}

const parseJson = <T>(text: string): T => JSON.parse(text) as T;
const seg = (id: string) => encodeURIComponent(id);

/** The base64url text of a raw message as the standard base64 `/me/sendMail` takes. */
export function base64UrlToBase64(text: string): string {
  const standard = text.replace(/-/g, "+").replace(/_/g, "/");
  const pad = standard.length % 4;
  return pad === 0 ? standard : standard + "=".repeat(4 - pad);
}

export class GraphClient {
  constructor(readonly accountId: string) {}

  private async token(): Promise<string> {
    const account = await getAccount(this.accountId);
    if (!account) throw new Error(`Account ${this.accountId} not found`);
    return ensureFreshToken(account);
  }

  private async bearer(extra: Record<string, string> = {}): Promise<Record<string, string>> {
    return { Authorization: `Bearer ${await this.token()}`, ...extra };
  }

  /** GET of a path under the v1.0 root (or an absolute Graph link), through the read limiter. */
  get<T>(path: string, attempt = 0, headers: Readonly<Record<string, string>> = {}): Promise<T> {
    return withReadSlot(() => this.getWithRetries<T>(path, attempt, headers));
  }

  private async getWithRetries<T>(path: string, first: number, extra: Readonly<Record<string, string>>): Promise<T> {
    const url = resolveUrl(path);
    for (let attempt = first; ; attempt++) {
      const headers = await this.bearer({ "Content-Type": "application/json", Prefer: PREFER_HTML, ...extra });
      const answer = await send(url, { method: "GET", headers, limitMs: limits.request });
      if (answer.status === 429 || answer.status === 503 || answer.status === 504) {
        if (attempt >= MAX_RETRIES) throw new Error(`Graph API throttled after ${MAX_RETRIES} retries: ${answer.status}`);
        const wait = backoff(answer.headers, attempt);
        console.warn(`[graphClient] ${answer.status} — retrying in ${wait}ms (attempt ${attempt + 1})`);
        await clock.sleep(wait);
        continue;
      }
      if (answer.status === 401) {
        // One attempt counter serves both rules: a 401 after a throttled attempt is final.
        if (attempt > 0) throw new Error("Graph API authentication failed (401)");
        console.warn("[graphClient] 401 — refreshing token and retrying");
        continue;
      }
      if (!ok(answer.status)) throw new Error(`Graph API error ${answer.status}: ${answer.text.slice(0, 500)}`);
      return parseJson<T>(answer.text);
    }
  }

  async post<T = Record<string, never>>(path: string, body?: unknown): Promise<T> {
    const url = resolveUrl(path);
    const text = body === undefined ? undefined : JSON.stringify(body);
    for (let attempt = 0; ; attempt++) {
      const headers = await this.bearer({ "Content-Type": "application/json" });
      const answer = await send(url, { method: "POST", headers, body: text, limitMs: limits.request });
      if (answer.status === 429 || answer.status === 503) {
        if (attempt >= MAX_RETRIES) throw new Error(`Graph API throttled after ${MAX_RETRIES} retries`);
        await clock.sleep(backoff(answer.headers, attempt));
        continue;
      }
      if (!ok(answer.status)) throw new Error(`Graph API POST error ${answer.status}: ${answer.text.slice(0, 500)}`);
      return (answer.text === "" ? {} : parseJson<T>(answer.text)) as T;
    }
  }

  async patch<T = Record<string, never>>(path: string, body: unknown): Promise<T> {
    const headers = await this.bearer({ "Content-Type": "application/json" });
    const answer = await send(resolveUrl(path), { method: "PATCH", headers, body: JSON.stringify(body), limitMs: limits.request });
    if (!ok(answer.status)) throw new Error(`Graph API PATCH error ${answer.status}: ${answer.text.slice(0, 500)}`);
    return (answer.status === 204 || answer.text === "" ? {} : parseJson<T>(answer.text)) as T;
  }

  async del(path: string): Promise<void> {
    const url = resolveUrl(path);
    const answer = await send(url, { method: "DELETE", headers: await this.bearer(), limitMs: limits.request });
    // Already gone is what the caller wanted.
    if (answer.status === 404 || ok(answer.status)) return;
    throw new Error(`Graph API DELETE error ${answer.status}: ${answer.text.slice(0, 500)}`);
  }

  // ---- folders ----

  private async readAllPages<T>(first: string, onPage?: (items: T[]) => void): Promise<GraphPage<T>> {
    const all: T[] = [];
    let next: string | undefined = first;
    let deltaLink: string | undefined;
    while (next) {
      const page: GraphPage<T> = await this.get<GraphPage<T>>(next);
      const items = page.value ?? [];
      all.push(...items);
      onPage?.(items);
      if (page["@odata.deltaLink"]) deltaLink = page["@odata.deltaLink"];
      next = page["@odata.nextLink"];
    }
    return { value: all, ...(deltaLink ? { "@odata.deltaLink": deltaLink } : {}) };
  }

  /** Every folder of the mailbox, hidden ones included: top level, well-known extras, then deeper breadth first. */
  async listMailFolders(): Promise<GraphMailFolder[]> {
    const top = await this.readAllPages<GraphMailFolder>(`/me/mailFolders?$top=100&$select=${FOLDER_SELECT}`);
    const folders = [...top.value];
    for (const name of WELL_KNOWN_FOLDERS) {
      try {
        const folder = await this.get<GraphMailFolder>(`/me/mailFolders/${name}?$select=${FOLDER_SELECT}`);
        const known = folders.find((f) => f.id === folder.id);
        if (known) known.wellKnownName = name;
        else folders.push({ ...folder, wellKnownName: name });
      } catch {
        // Not every mailbox has every well-known folder (an archive is often missing).
      }
    }
    const seen = new Set(folders.map((f) => f.id));
    const queue = folders.filter((f) => (f.childFolderCount ?? 0) > 0).map((f) => f.id);
    while (queue.length > 0) {
      const parent = queue.shift() as string;
      let next: string | undefined = `/me/mailFolders/${seg(parent)}/childFolders?$top=100&$select=${FOLDER_SELECT}`;
      try {
        while (next) {
          const page: GraphPage<GraphMailFolder> = await this.get<GraphPage<GraphMailFolder>>(next);
          for (const child of page.value ?? []) {
            if (seen.has(child.id)) continue;
            seen.add(child.id);
            folders.push(child);
            if ((child.childFolderCount ?? 0) > 0) queue.push(child.id);
          }
          next = page["@odata.nextLink"];
        }
      } catch (e) {
        console.warn(`[graphClient] Failed to fetch children of ${parent}:`, e);
      }
    }
    return folders;
  }

  createMailFolder(displayName: string, parentFolderId?: string | null): Promise<GraphMailFolder> {
    const path = parentFolderId ? `/me/mailFolders/${seg(parentFolderId)}/childFolders` : "/me/mailFolders";
    return this.post<GraphMailFolder>(path, { displayName, isHidden: false });
  }

  deleteMailFolder(folderId: string): Promise<void> {
    return this.del(`/me/mailFolders/${seg(folderId)}`);
  }

  async renameMailFolder(folderId: string, displayName: string): Promise<void> {
    await this.patch(`/me/mailFolders/${seg(folderId)}`, { displayName });
  }

  // ---- message reads ----

  listMessages(folderId: string, options: ListMessagesOptions = {}): Promise<GraphPage<GraphMessage>> {
    const select = options.includeBody ? MESSAGE_SELECT : MESSAGE_LIST_SELECT;
    let path =
      `/me/mailFolders/${seg(folderId)}/messages?$select=${select}&$expand=${ATTACHMENT_META_EXPAND}` +
      `&$top=${options.top ?? 25}&$orderby=${encodeURIComponent(options.orderBy ?? "receivedDateTime desc")}`;
    if (options.skip !== undefined) path += `&$skip=${options.skip}`;
    if (options.filter) path += `&$filter=${encodeURIComponent(options.filter)}`;
    return this.get<GraphPage<GraphMessage>>(path);
  }

  async listAllMessages(folderId: string, options: ListAllMessagesOptions = {}): Promise<GraphMessage[]> {
    const select = options.includeBody ? MESSAGE_SELECT : MESSAGE_LIST_SELECT;
    let path =
      `/me/mailFolders/${seg(folderId)}/messages?$select=${select}&$expand=${ATTACHMENT_META_EXPAND}` +
      `&$top=50&$orderby=receivedDateTime%20desc`;
    if (options.filter) path += `&$filter=${encodeURIComponent(options.filter)}`;
    let total = 0;
    const all = await this.readAllPages<GraphMessage>(path, (items) => {
      total += items.length;
      options.onPage?.(items, total);
    });
    return all.value;
  }

  async listConversationMessages(conversationId: string): Promise<GraphMessage[]> {
    const filter = encodeURIComponent(`conversationId eq '${conversationId.replace(/'/g, "''")}'`);
    const all: GraphMessage[] = [];
    let next: string | undefined = `/me/messages?$select=${MESSAGE_SELECT}&$filter=${filter}&$top=50&$count=true`;
    while (next) {
      const page: GraphPage<GraphMessage> = await this.get<GraphPage<GraphMessage>>(next, 0, { ConsistencyLevel: "eventual" });
      all.push(...(page.value ?? []));
      next = page["@odata.nextLink"];
    }
    return all;
  }

  getMessage(id: string): Promise<GraphMessage> {
    return this.get<GraphMessage>(`/me/messages/${seg(id)}?$select=${MESSAGE_SELECT}&$expand=${ATTACHMENT_META_EXPAND}`);
  }

  getMessageWithHeaders(id: string): Promise<GraphMessage> {
    return this.getMessage(id);
  }

  async fetchMessageFlags(ids: readonly string[]): Promise<GraphFlagState[]> {
    if (ids.length === 0) return [];
    const settled = await Promise.allSettled(
      ids.map((id) => this.get<GraphMessage>(`/me/messages/${seg(id)}?$select=id,isRead,flag,parentFolderId`)),
    );
    const states: GraphFlagState[] = [];
    for (const s of settled) {
      if (s.status !== "fulfilled") continue;
      const m = s.value;
      states.push({
        id: m.id,
        isRead: m.isRead === true,
        isStarred: m.flag?.flagStatus === "flagged",
        parentFolderId: m.parentFolderId ?? null,
      });
    }
    return states;
  }

  /** The raw source; through a read slot, without retries. */
  getMessageMime(id: string): Promise<string> {
    return withReadSlot(async () => {
      const url = resolveUrl(`/me/messages/${seg(id)}/$value`);
      const answer = await send(url, { method: "GET", headers: await this.bearer(), limitMs: limits.request });
      if (!ok(answer.status)) throw new Error(`Graph MIME fetch ${answer.status}`);
      return answer.text;
    });
  }

  getAttachment<T = GraphAttachmentMeta & { contentBytes?: string }>(messageId: string, attachmentId: string): Promise<T> {
    return this.get<T>(`/me/messages/${seg(messageId)}/attachments/${seg(attachmentId)}`);
  }

  /** The attachments of a message, metadata only. */
  async listMessageAttachmentsMeta(messageId: string): Promise<GraphAttachmentMeta[]> {
    const page = await this.get<GraphPage<GraphAttachmentMeta>>(
      `/me/messages/${seg(messageId)}/attachments?$select=${ATTACHMENT_META_FIELDS}`,
    );
    return page.value ?? [];
  }

  /** Every changed item since `deltaLink` (or the whole folder without one) and the next cursor. */
  async deltaMessages(folderId: string, deltaLink?: string | null): Promise<GraphDeltaResult> {
    const first = deltaLink || `/me/mailFolders/${seg(folderId)}/messages/delta?$select=${MESSAGE_SELECT}&$top=50`;
    return this.readAllPages<GraphMessage>(first);
  }

  async searchMessages(query: string, top = 50): Promise<GraphMessage[]> {
    // Inside the quotes a backslash or quote of the user's text would end or bend the phrase.
    const phrase = `"${query.replace(/\\/g, "\\\\").replace(/"/g, '\\"')}"`;
    const page = await this.get<GraphPage<GraphMessage>>(
      `/me/messages?$search=${encodeURIComponent(phrase)}&$select=${MESSAGE_LIST_SELECT}&$top=${top}`,
    );
    const value = page.value ?? [];
    console.log("[Graph search] ", query, value.length);
    return value;
  }

  async listSentMessages(filter?: string, top = 20): Promise<GraphMessage[]> {
    let path = `/me/mailFolders/sentitems/messages?$select=${MESSAGE_LIST_SELECT}&$top=${top}&$orderby=sentDateTime%20desc`;
    if (filter) path += `&$filter=${encodeURIComponent(filter)}`;
    return (await this.get<GraphPage<GraphMessage>>(path)).value ?? [];
  }

  getProfile(): Promise<{ mail?: string | null; displayName?: string | null }> {
    return this.get("/me?$select=mail,displayName");
  }

  getMailboxSettings<T = { automaticRepliesSetting?: Record<string, unknown> }>(): Promise<T> {
    return this.get<T>("/me/mailboxSettings?$select=automaticRepliesSetting");
  }

  // ---- message writes ----

  async markAsRead(id: string, isRead: boolean): Promise<void> {
    await this.patch(`/me/messages/${seg(id)}`, { isRead });
  }

  async flagMessage(id: string, flagged: boolean): Promise<void> {
    await this.patch(`/me/messages/${seg(id)}`, { flag: { flagStatus: flagged ? "flagged" : "notFlagged" } });
  }

  /** The moved message: Exchange gives it a new id in its new folder. */
  moveMessage(id: string, destinationId: string): Promise<GraphMessage> {
    return this.post<GraphMessage>(`/me/messages/${seg(id)}/move`, { destinationId });
  }

  deleteMessage(id: string): Promise<void> {
    return this.del(`/me/messages/${seg(id)}`);
  }

  /** Sends a finished raw message, given as base64url. One attempt; a 300 s limit for large ones. */
  async sendMimeMessage(rawBase64Url: string): Promise<void> {
    await this.postMime("/me/sendMail", rawBase64Url, "Graph sendMail error");
  }

  /** Graph reads raw messages as standard base64 in a text/plain body, never base64url. */
  private async postMime(path: string, rawBase64Url: string, failure: string): Promise<string> {
    const headers = await this.bearer({ "Content-Type": "text/plain" });
    const body = base64UrlToBase64(rawBase64Url);
    const answer = await send(resolveUrl(path), { method: "POST", headers, body, limitMs: limits.mimeSend });
    if (!ok(answer.status)) throw new Error(`${failure} ${answer.status}: ${answer.text.slice(0, 500)}`);
    return answer.text;
  }

  /** A draft made by Graph from a finished raw message (given as base64url), with its content. */
  async createDraftFromMime(rawBase64Url: string): Promise<GraphMessage> {
    return parseJson<GraphMessage>(await this.postMime("/me/messages", rawBase64Url, "Graph API POST error"));
  }

  async sendMessage(message: Record<string, unknown>): Promise<void> {
    await this.post("/me/sendMail", { message, saveToSentItems: true });
  }

  createDraft(message: Record<string, unknown>): Promise<GraphMessage> {
    return this.post<GraphMessage>("/me/messages", { ...message, isDraft: true });
  }

  updateDraft(id: string, changes: Record<string, unknown>): Promise<GraphMessage> {
    return this.patch<GraphMessage>(`/me/messages/${seg(id)}`, changes);
  }

  deleteDraft(id: string): Promise<void> {
    return this.del(`/me/messages/${seg(id)}`);
  }

  /** Sends a draft; a deferred one waits on the server for its time. */
  async sendDraft(id: string): Promise<void> {
    await this.post(`/me/messages/${seg(id)}/send`);
  }

  /** A draft that Exchange holds until its deferred-send time (set through the message's extended property). */
  createDeferredMessage(message: GraphDeferredMessage): Promise<{ id: string }> {
    return this.post<{ id: string }>("/me/messages", {
      subject: message.subject,
      body: message.body,
      toRecipients: message.toRecipients,
      ccRecipients: message.ccRecipients ?? [],
      bccRecipients: message.bccRecipients ?? [],
      internetMessageHeaders: message.internetMessageHeaders,
      singleValueExtendedProperties: [{ id: "SystemTime 0x3FEF", value: message.deferredSendTime }],
    });
  }

  /** Adds a file to a draft, one request per file. */
  async addFileAttachment(messageId: string, file: GraphFileAttachment): Promise<void> {
    await this.post(`/me/messages/${seg(messageId)}/attachments`, {
      "@odata.type": "#microsoft.graph.fileAttachment",
      name: file.name,
      contentType: file.contentType,
      contentBytes: file.contentBytes,
    });
  }

  cancelDeferredMessage(id: string): Promise<void> {
    return this.del(`/me/messages/${seg(id)}`);
  }

  async updateAutomaticReplies(setting: Record<string, unknown>): Promise<void> {
    await this.patch("/me/mailboxSettings", { automaticRepliesSetting: setting });
  }

  /** Asks Exchange to recall a sent message; answers the status and Graph's text, never fails on a status. */
  async recallMessage(id: string): Promise<GraphRecallResult> {
    const url = `${graphBetaRoot()}/me/mailFolders/sentitems/messages/${seg(id)}/recall`;
    const headers = await this.bearer({ "Content-Type": "application/json" });
    const answer = await send(url, { method: "POST", headers, body: "{}", limitMs: limits.request });
    if (ok(answer.status)) return { status: `ok-${answer.status}`, detail: answer.text || "(empty response)" };
    return { status: `error-${answer.status}`, detail: answer.text.slice(0, 1000) };
  }
}

const testClients = new Map<string, GraphClient>();

/** The Graph client of the account. */
export async function getGraphClient(accountId: string): Promise<GraphClient> {
  return testClients.get(accountId) ?? new GraphClient(accountId);
}

/** Test seam: `getGraphClient` answers this client for the account until it is set to null. */
export function setGraphClientForTests(accountId: string, client: GraphClient | null): void {
  if (client) testClients.set(accountId, client);
  else testClients.delete(accountId);
}
