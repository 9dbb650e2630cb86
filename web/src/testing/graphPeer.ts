/**
 * Microsoft Graph as the mail tests meet it: a stateful HTTP server on 127.0.0.1 and a free port,
 * reached by the host's HTTP fetch (and, for large bodies, the web view's own), never by an
 * in-process interceptor. Point the client at it with `useGraphRoots(peer)`.
 *
 * State: a folder tree (children, hidden and well-known folders), messages with conversations,
 * headers, attachment metadata and MIME source, the sent and deferred mail, the profile, the
 * people directory and the mailbox settings. Every change to a message is logged so each folder's
 * delta query answers what changed since its token, with "@removed" entries for messages deleted
 * or moved out; a move gives the message a new id, as Exchange does.
 *
 * Failure on demand: replies queued per request line ("GET /me/mailFolders/inbox") come first,
 * once each; standing replies answer every match until removed; a folder can be slow or failing;
 * delta tokens can be expired (410 "SyncStateNotFound"); a reply can be silent. Later work
 * extends the routes below: each is one entry of `routes`.
 */
import http from "node:http";
import type { AddressInfo } from "node:net";
import type { Socket } from "node:net";
import { afterAll, beforeAll, vi } from "vitest";

export type Json = Record<string, unknown>;

export interface PeerAddress {
  address: string;
  name?: string;
}

export interface PeerAttachment {
  id: string;
  name: string;
  contentType: string;
  size: number;
  isInline: boolean;
  contentId?: string | null;
  contentBytes?: string;
}

/** A message as the peer keeps it: the Graph fields, its folder, its source. */
export interface PeerMessage {
  id: string;
  conversationId: string;
  parentFolderId: string;
  subject: string | null;
  bodyPreview: string;
  body: { contentType: string; content: string } | null;
  from: PeerAddress | null;
  toRecipients: PeerAddress[];
  ccRecipients: PeerAddress[];
  bccRecipients: PeerAddress[];
  replyTo: PeerAddress[];
  receivedDateTime: string;
  sentDateTime: string;
  lastModifiedDateTime: string;
  isRead: boolean;
  isDraft: boolean;
  flagged: boolean;
  internetMessageId: string;
  internetMessageHeaders: Array<{ name: string; value: string }> | null;
  attachments: PeerAttachment[];
  /** Whether `hasAttachments` says so; defaults to having listed attachments. */
  hasAttachments?: boolean;
  odataType?: string;
  singleValueExtendedProperties?: Array<{ id: string; value: string }>;
  mime?: string;
}

export interface PeerFolder {
  id: string;
  displayName: string;
  /** The root's id for a top-level folder. */
  parentFolderId: string;
  isHidden: boolean;
  wellKnownName?: string;
  /** Further parents that also list this folder among their children. */
  alsoUnder?: string[];
  /** Milliseconds added before every answer about this folder. */
  latencyMs?: number;
  /** Every request about this folder answers this, while set. */
  failure?: PeerReply | null;
}

export interface PeerRequest {
  method: string;
  /** "v1.0" or "beta". */
  version: string;
  /** The path below the root, decoded: "/me/mailFolders/inbox/messages". */
  path: string;
  /** The same path as sent, each segment still encoded. */
  rawPath: string;
  /** Method and path: "GET /me/mailFolders/inbox/messages". */
  line: string;
  /** The path with its query as sent, below the root. */
  url: string;
  query: URLSearchParams;
  headers: http.IncomingHttpHeaders;
  body: string;
  /** The account a request is for, read from its bearer token (`tokenFor`). */
  account: string | null;
}

export interface PeerReply {
  status: number;
  body?: unknown;
  headers?: Record<string, string>;
  /** Wait this long before answering. */
  delayMs?: number;
  /** Never answer. */
  silent?: boolean;
}

type Matcher = string | RegExp | ((request: PeerRequest) => boolean);

interface Change {
  seq: number;
  folderId: string;
  messageId: string;
}

/** A listing computed once and served page by page, so paging sees one consistent answer. */
interface Snapshot {
  items: Json[];
  top: number;
  deltaLink?: string;
}

export const ROOT_FOLDER_ID = "msgfolderroot";

export const tokenFor = (accountId: string) => `graph-token-${accountId}`;
const accountOf = (authorization: string | undefined) => /^Bearer graph-token-(.+)$/.exec(authorization ?? "")?.[1] ?? null;

const graphError = (status: number, code: string, message: string): PeerReply => ({ status, body: { error: { code, message } } });
export const notFound = () => graphError(404, "ErrorItemNotFound", "The specified object was not found in the store.");

function matches(matcher: Matcher, request: PeerRequest): boolean {
  if (typeof matcher === "string") return matcher === request.line;
  if (matcher instanceof RegExp) return matcher.test(request.line);
  return matcher(request);
}

function select(record: Json, query: URLSearchParams): Json {
  const fields = query.get("$select");
  if (!fields) return record;
  // A cast field ("microsoft.graph.fileAttachment/contentId") selects the field itself.
  const wanted = new Set(fields.split(",").map((f) => f.trim().split("/").pop() as string));
  const out: Json = {};
  for (const [k, v] of Object.entries(record)) if (wanted.has(k) || k.startsWith("@odata")) out[k] = v;
  return out;
}

const addressRecord = (a: PeerAddress) => ({ emailAddress: { address: a.address, name: a.name ?? "" } });

export class GraphPeer {
  origin = "";
  readonly folders = new Map<string, PeerFolder>();
  readonly messages = new Map<string, PeerMessage>();
  readonly requests: PeerRequest[] = [];
  /** Start and end of every answered request, in order: for checks of how many were in flight. */
  readonly timeline: Array<{ event: "start" | "end"; line: string; url: string }> = [];
  /** Raw messages posted to /me/sendMail (decoded from base64) and JSON sends. */
  readonly sent: Array<{ mime?: string; message?: Json }> = [];
  /** Drafts sent with a deferred-send time: Exchange holds them. */
  readonly deferred: PeerMessage[] = [];
  readonly recalled: string[] = [];
  profile = { mail: "me@contoso.example", displayName: "Me Myself" };
  mailboxSettings: Json = { automaticRepliesSetting: { status: "disabled" } };
  people: Array<Json> = [];
  /** Milliseconds added before every answer. */
  latencyMs = 0;
  /** The most items a page holds whatever `$top` asks, as Graph caps some listings. */
  maxPageSize = Infinity;

  private readonly server = http.createServer((req, res) => void this.serve(req, res));
  private readonly sockets = new Set<Socket>();
  private readonly queued: Array<{ matcher: Matcher; reply: PeerReply }> = [];
  private readonly standing: Array<{ matcher: Matcher; reply: PeerReply }> = [];
  private readonly changes: Change[] = [];
  private readonly snapshots = new Map<string, Snapshot>();
  private readonly expiredTokens = new Set<string>();
  private seq = 0;
  private ids = 0;

  get root(): string {
    return `${this.origin}/v1.0`;
  }
  get betaRoot(): string {
    return `${this.origin}/beta`;
  }

  async start(): Promise<void> {
    this.server.on("connection", (s) => {
      this.sockets.add(s);
      s.on("close", () => this.sockets.delete(s));
    });
    await new Promise<void>((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    this.origin = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
  }

  stop(): Promise<void> {
    for (const s of this.sockets) s.destroy();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  /** Back to an empty mailbox with the standard folders, nothing recorded. */
  reset(): void {
    this.folders.clear();
    this.messages.clear();
    this.requests.length = 0;
    this.timeline.length = 0;
    this.sent.length = 0;
    this.deferred.length = 0;
    this.recalled.length = 0;
    this.queued.length = 0;
    this.standing.length = 0;
    this.changes.length = 0;
    this.snapshots.clear();
    this.expiredTokens.clear();
    this.people = [];
    this.latencyMs = 0;
    this.maxPageSize = Infinity;
    this.mailboxSettings = { automaticRepliesSetting: { status: "disabled" } };
  }

  /** The usual English folders, each with its well-known name. */
  standardFolders(names: Partial<Record<string, string>> = {}): void {
    const english: Record<string, string> = {
      inbox: "Inbox",
      sentitems: "Sent Items",
      drafts: "Drafts",
      deleteditems: "Deleted Items",
      junkemail: "Junk Email",
      archive: "Archive",
      ...names,
    };
    for (const [wellKnownName, displayName] of Object.entries(english)) {
      this.addFolder({ id: `folder-${wellKnownName}`, displayName, wellKnownName });
    }
  }

  addFolder(folder: Partial<PeerFolder> & { id: string; displayName: string }): PeerFolder {
    const full: PeerFolder = { parentFolderId: ROOT_FOLDER_ID, isHidden: false, ...folder };
    this.folders.set(full.id, full);
    return full;
  }

  /** The folder by id or well-known name. */
  folder(idOrName: string): PeerFolder | undefined {
    return this.folders.get(idOrName) ?? [...this.folders.values()].find((f) => f.wellKnownName === idOrName.toLowerCase());
  }

  addMessage(folderId: string, fields: Partial<PeerMessage> = {}): PeerMessage {
    const n = ++this.ids;
    const when = fields.receivedDateTime ?? new Date(Date.UTC(2026, 0, 1) + n * 60_000).toISOString();
    const folder = this.folder(folderId);
    if (!folder) throw new Error(`no folder ${folderId}`);
    const message: PeerMessage = {
      id: `msg-${n}`,
      conversationId: `conv-${n}`,
      parentFolderId: folder.id,
      subject: `Message ${n}`,
      bodyPreview: `Preview ${n}`,
      body: { contentType: "html", content: `<p>Body ${n}</p>` },
      from: { address: `sender${n}@example.org`, name: `Sender ${n}` },
      toRecipients: [{ address: this.profile.mail, name: this.profile.displayName }],
      ccRecipients: [],
      bccRecipients: [],
      replyTo: [],
      receivedDateTime: when,
      sentDateTime: when,
      lastModifiedDateTime: when,
      isRead: false,
      isDraft: false,
      flagged: false,
      internetMessageId: `<m${n}@example.org>`,
      internetMessageHeaders: [{ name: "Message-ID", value: `<m${n}@example.org>` }],
      attachments: [],
      ...fields,
    };
    message.parentFolderId = folder.id;
    this.messages.set(message.id, message);
    this.logChange(folder.id, message.id);
    return message;
  }

  /** Changes a message in place (the change shows in its folder's delta). */
  updateMessage(id: string, change: Partial<PeerMessage>): PeerMessage {
    const message = this.messages.get(id);
    if (!message) throw new Error(`no message ${id}`);
    Object.assign(message, change, { lastModifiedDateTime: new Date().toISOString() });
    this.logChange(message.parentFolderId, id);
    return message;
  }

  /** Moves a message, which gets a new id in its new folder. */
  moveMessage(id: string, destination: string): PeerMessage {
    const message = this.messages.get(id);
    const folder = this.folder(destination);
    if (!message || !folder) throw new Error(`cannot move ${id} to ${destination}`);
    this.messages.delete(id);
    this.logChange(message.parentFolderId, id);
    const moved: PeerMessage = { ...message, id: `${id}-moved-${++this.ids}`, parentFolderId: folder.id };
    this.messages.set(moved.id, moved);
    this.logChange(folder.id, moved.id);
    return moved;
  }

  removeMessage(id: string): void {
    const message = this.messages.get(id);
    if (!message) return;
    this.messages.delete(id);
    this.logChange(message.parentFolderId, id);
  }

  /** Delta tokens of the folder handed out so far answer 410 "SyncStateNotFound". */
  expireDeltaTokens(folderId: string): void {
    this.expiredTokens.add(folderId);
  }

  /** Queues replies for requests that match, each used once, before anything else answers. */
  answer(matcher: Matcher, ...replies: PeerReply[]): void {
    for (const reply of replies) this.queued.push({ matcher, reply });
  }

  /** Answers every matching request with `reply` until called again with null. */
  always(matcher: Matcher, reply: PeerReply | null): void {
    const i = this.standing.findIndex((s) => s.matcher === matcher);
    if (i >= 0) this.standing.splice(i, 1);
    if (reply) this.standing.push({ matcher, reply });
  }

  /** Requests whose line matches. */
  seen(matcher: Matcher): PeerRequest[] {
    return this.requests.filter((r) => matches(matcher, r));
  }

  /** The message as Graph answers it: every `MESSAGE_SELECT` field, attachments left to `$expand`. */
  graphRecord(m: PeerMessage): Json {
    return {
      id: m.id,
      conversationId: m.conversationId,
      subject: m.subject,
      bodyPreview: m.bodyPreview,
      body: m.body,
      from: m.from ? addressRecord(m.from) : null,
      toRecipients: m.toRecipients.map(addressRecord),
      ccRecipients: m.ccRecipients.map(addressRecord),
      bccRecipients: m.bccRecipients.map(addressRecord),
      replyTo: m.replyTo.map(addressRecord),
      receivedDateTime: m.receivedDateTime,
      sentDateTime: m.sentDateTime,
      lastModifiedDateTime: m.lastModifiedDateTime,
      isRead: m.isRead,
      isDraft: m.isDraft,
      importance: "normal",
      flag: { flagStatus: m.flagged ? "flagged" : "notFlagged" },
      hasAttachments: m.hasAttachments ?? m.attachments.some((a) => !a.isInline),
      internetMessageId: m.internetMessageId,
      parentFolderId: m.parentFolderId,
      categories: [],
      internetMessageHeaders: m.internetMessageHeaders,
      ...(m.odataType ? { "@odata.type": m.odataType } : {}),
    };
  }

  // ---- serving ----

  private logChange(folderId: string, messageId: string): void {
    this.changes.push({ seq: ++this.seq, folderId, messageId });
  }

  private folderRecord(f: PeerFolder): Json {
    const children = [...this.folders.values()].filter((c) => c.parentFolderId === f.id || c.alsoUnder?.includes(f.id));
    const inside = [...this.messages.values()].filter((m) => m.parentFolderId === f.id);
    return {
      id: f.id,
      displayName: f.displayName,
      parentFolderId: f.parentFolderId,
      childFolderCount: children.length,
      totalItemCount: inside.length,
      unreadItemCount: inside.filter((m) => !m.isRead).length,
      isHidden: f.isHidden,
    };
  }

  private async serve(req: http.IncomingMessage, res: http.ServerResponse): Promise<void> {
    const chunks: Buffer[] = [];
    for await (const c of req) chunks.push(c as Buffer);
    const url = new URL(req.url ?? "/", this.origin);
    const [, version = "", ...rest] = url.pathname.split("/");
    const rawPath = "/" + rest.join("/");
    const path = "/" + rest.map((p) => decodeURIComponent(p)).join("/");
    const request: PeerRequest = {
      method: req.method ?? "GET",
      version,
      path,
      rawPath,
      line: `${req.method} ${path}`,
      url: url.pathname.slice(version.length + 1) + url.search,
      query: url.searchParams,
      headers: req.headers,
      body: Buffer.concat(chunks).toString("utf8"),
      account: accountOf(req.headers.authorization),
    };
    this.requests.push(request);
    this.timeline.push({ event: "start", line: request.line, url: request.url });
    let reply: PeerReply;
    try {
      reply = this.route(request);
    } catch (e) {
      reply = graphError(500, "InternalServerError", String(e));
    }
    const folder = this.folderOf(request);
    const wait = (reply.delayMs ?? 0) + this.latencyMs + (folder?.latencyMs ?? 0);
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    if (reply.silent) return;
    this.timeline.push({ event: "end", line: request.line, url: request.url });
    const text = reply.body === undefined ? "" : typeof reply.body === "string" ? reply.body : JSON.stringify(reply.body);
    res.writeHead(reply.status, { "content-type": "application/json", ...reply.headers });
    res.end(text);
  }

  private folderOf(request: PeerRequest): PeerFolder | undefined {
    const m = /^\/me\/mailFolders\/([^/]+)/.exec(request.rawPath);
    if (m) return this.folder(decodeURIComponent(m[1] as string));
    const token = request.query.get("$deltatoken") ?? request.query.get("$skiptoken");
    const snapshotFolder = token ? /^([^:]+):/.exec(token)?.[1] : undefined;
    return snapshotFolder ? this.folder(snapshotFolder) : undefined;
  }

  private route(request: PeerRequest): PeerReply {
    const queued = this.queued.findIndex((q) => matches(q.matcher, request));
    if (queued >= 0) return (this.queued.splice(queued, 1)[0] as { reply: PeerReply }).reply;
    const standing = this.standing.find((s) => matches(s.matcher, request));
    if (standing) return standing.reply;
    const failure = this.folderOf(request)?.failure;
    if (failure) return failure;
    for (const [method, pattern, handler] of this.routes) {
      if (method !== request.method) continue;
      const m = pattern.exec(request.rawPath);
      if (m) return handler(request, ...m.slice(1).map((s) => decodeURIComponent(s ?? "")));
    }
    return graphError(400, "BadRequest", `Unsupported request ${request.line}`);
  }

  /** Method, path pattern (below the root) and handler; the first match answers. */
  protected readonly routes: Array<[string, RegExp, (r: PeerRequest, ...groups: string[]) => PeerReply]> = [
    ["GET", /^\/me$/, (r) => ({ status: 200, body: select(this.profile, r.query) })],
    ["GET", /^\/me\/people$/, (r) => this.listPeople(r)],
    ["GET", /^\/me\/mailboxSettings$/, (r) => ({ status: 200, body: select(this.mailboxSettings, r.query) })],
    ["PATCH", /^\/me\/mailboxSettings$/, (r) => {
      Object.assign(this.mailboxSettings, JSON.parse(r.body) as Json);
      return { status: 200, body: this.mailboxSettings };
    }],
    ["GET", /^\/me\/mailFolders$/, (r) => this.page(r, () => this.children(ROOT_FOLDER_ID).map((f) => select(this.folderRecord(f), r.query)))],
    ["POST", /^\/me\/mailFolders$/, (r) => this.createFolder(ROOT_FOLDER_ID, r)],
    ["GET", /^\/me\/mailFolders\/([^/]+)\/childFolders$/, (r, id) => {
      const parent = this.folder(id);
      if (!parent) return notFound();
      return this.page(r, () => this.children(parent.id).map((f) => select(this.folderRecord(f), r.query)));
    }],
    ["POST", /^\/me\/mailFolders\/([^/]+)\/childFolders$/, (r, id) => (this.folder(id) ? this.createFolder((this.folder(id) as PeerFolder).id, r) : notFound())],
    ["GET", /^\/me\/mailFolders\/([^/]+)\/messages\/delta$/, (r, id) => this.delta(r, id)],
    ["GET", /^\/me\/mailFolders\/([^/]+)\/messages$/, (r, id) => {
      const folder = this.folder(id);
      if (!folder) return notFound();
      return this.page(r, () => this.listed(r, [...this.messages.values()].filter((m) => m.parentFolderId === folder.id)));
    }],
    ["GET", /^\/me\/mailFolders\/([^/]+)$/, (r, id) => {
      const folder = this.folder(id);
      return folder ? { status: 200, body: select(this.folderRecord(folder), r.query) } : notFound();
    }],
    ["PATCH", /^\/me\/mailFolders\/([^/]+)$/, (r, id) => {
      const folder = this.folder(id);
      if (!folder) return notFound();
      Object.assign(folder, JSON.parse(r.body) as Partial<PeerFolder>);
      return { status: 200, body: this.folderRecord(folder) };
    }],
    ["DELETE", /^\/me\/mailFolders\/([^/]+)$/, (_r, id) => (this.folders.delete(id) ? { status: 204 } : notFound())],
    ["GET", /^\/me\/messages$/, (r) => this.page(r, () => this.listed(r, [...this.messages.values()]))],
    ["POST", /^\/me\/messages$/, (r) => this.createDraft(r)],
    ["POST", /^\/me\/sendMail$/, (r) => this.sendMail(r)],
    ["GET", /^\/me\/messages\/([^/]+)\/\$value$/, (_r, id) => {
      const m = this.messages.get(id);
      return m ? { status: 200, body: m.mime ?? `Message-ID: ${m.internetMessageId}\r\nSubject: ${m.subject ?? ""}\r\n\r\n${m.bodyPreview}\r\n`, headers: { "content-type": "message/rfc822" } } : notFound();
    }],
    ["GET", /^\/me\/messages\/([^/]+)\/attachments$/, (r, id) => {
      const m = this.messages.get(id);
      return m ? { status: 200, body: { value: m.attachments.map((a) => select(this.attachmentRecord(a), r.query)) } } : notFound();
    }],
    ["GET", /^\/me\/messages\/([^/]+)\/attachments\/([^/]+)$/, (_r, id, attachmentId) => {
      const a = this.messages.get(id)?.attachments.find((x) => x.id === attachmentId);
      return a ? { status: 200, body: { ...this.attachmentRecord(a), contentBytes: a.contentBytes ?? "" } } : notFound();
    }],
    ["POST", /^\/me\/messages\/([^/]+)\/attachments$/, (r, id) => {
      const m = this.messages.get(id) ?? this.deferred.find((d) => d.id === id);
      if (!m) return notFound();
      const a = JSON.parse(r.body) as Json;
      const attachment: PeerAttachment = {
        id: `att-${++this.ids}`,
        name: String(a["name"] ?? ""),
        contentType: String(a["contentType"] ?? ""),
        size: Buffer.from(String(a["contentBytes"] ?? ""), "base64").length,
        isInline: false,
        contentBytes: String(a["contentBytes"] ?? ""),
      };
      m.attachments.push(attachment);
      return { status: 201, body: this.attachmentRecord(attachment) };
    }],
    ["POST", /^\/me\/messages\/([^/]+)\/send$/, (_r, id) => this.sendDraft(id)],
    ["POST", /^\/me\/messages\/([^/]+)\/move$/, (r, id) => {
      if (!this.messages.has(id)) return notFound();
      const destination = String((JSON.parse(r.body) as Json)["destinationId"] ?? "");
      if (!this.folder(destination)) return notFound();
      return { status: 201, body: this.graphRecord(this.moveMessage(id, destination)) };
    }],
    ["POST", /^\/me\/mailFolders\/sentitems\/messages\/([^/]+)\/recall$/, (_r, id) => {
      this.recalled.push(id);
      return { status: 202 };
    }],
    ["GET", /^\/me\/messages\/([^/]+)$/, (r, id) => {
      const m = this.messages.get(id);
      return m ? { status: 200, body: this.shaped(m, r) } : notFound();
    }],
    ["PATCH", /^\/me\/messages\/([^/]+)$/, (r, id) => {
      if (!this.messages.has(id)) return notFound();
      const change = JSON.parse(r.body) as Json;
      const flag = (change["flag"] as Json | undefined)?.["flagStatus"];
      const { flag: _flag, ...rest } = change;
      const m = this.updateMessage(id, { ...(rest as Partial<PeerMessage>), ...(flag === undefined ? {} : { flagged: flag === "flagged" }) });
      return { status: 200, body: this.graphRecord(m) };
    }],
    ["DELETE", /^\/me\/messages\/([^/]+)$/, (_r, id) => {
      if (!this.messages.has(id)) return notFound();
      this.removeMessage(id);
      return { status: 204 };
    }],
  ];

  private children(parentId: string): PeerFolder[] {
    return [...this.folders.values()].filter((f) => f.parentFolderId === parentId || f.alsoUnder?.includes(parentId));
  }

  private attachmentRecord(a: PeerAttachment): Json {
    return {
      "@odata.type": "#microsoft.graph.fileAttachment",
      id: a.id,
      name: a.name,
      contentType: a.contentType,
      size: a.size,
      isInline: a.isInline,
      contentId: a.contentId ?? null,
    };
  }

  /** The record as `$select` and `$expand` ask for it. */
  private shaped(m: PeerMessage, r: PeerRequest): Json {
    const out = select(this.graphRecord(m), r.query);
    if ((r.query.get("$expand") ?? "").startsWith("attachments")) out["attachments"] = m.attachments.map((a) => this.attachmentRecord(a));
    return out;
  }

  /** Filtered (receivedDateTime ge, conversationId eq), searched and ordered newest first. */
  private listed(r: PeerRequest, all: PeerMessage[]): Json[] {
    let items = all;
    const filter = r.query.get("$filter") ?? "";
    const since = /receivedDateTime ge (\S+)/.exec(filter)?.[1];
    if (since) items = items.filter((m) => m.receivedDateTime >= since);
    const conversation = /conversationId eq '((?:[^']|'')*)'/.exec(filter)?.[1];
    if (conversation !== undefined) items = items.filter((m) => m.conversationId === conversation.replace(/''/g, "'"));
    const search = r.query.get("$search");
    if (search) {
      const term = search.replace(/^"|"$/g, "").toLowerCase();
      items = items.filter((m) => `${m.subject ?? ""} ${m.bodyPreview}`.toLowerCase().includes(term));
    }
    items = [...items].sort((a, b) => b.receivedDateTime.localeCompare(a.receivedDateTime));
    return items.map((m) => this.shaped(m, r));
  }

  /** One page of a listing; the next link carries a snapshot token, as Graph's skip tokens do. */
  private page(r: PeerRequest, list: () => Json[], deltaLink?: () => string): PeerReply {
    const token = r.query.get("$skiptoken");
    let snapshot: Snapshot | undefined;
    let offset = 0;
    if (token) {
      const [key, at] = token.split("@");
      snapshot = this.snapshots.get(key ?? "");
      if (!snapshot) return graphError(400, "BadRequest", "Unknown skip token");
      offset = Number(at);
    } else {
      const top = Math.min(Number(r.query.get("$top") ?? "10"), this.maxPageSize);
      snapshot = { items: list(), top, ...(deltaLink ? { deltaLink: deltaLink() } : {}) };
    }
    const key = token?.split("@")[0] ?? `${this.folderOf(r)?.id ?? "list"}:${++this.ids}`;
    this.snapshots.set(key, snapshot);
    const value = snapshot.items.slice(offset, offset + snapshot.top);
    const next = offset + snapshot.top;
    const body: Json = { value };
    if (next < snapshot.items.length) {
      const u = new URL(this.origin + "/" + r.version + r.url.split("?")[0]);
      for (const [k, v] of r.query) if (k !== "$skiptoken") u.searchParams.set(k, v);
      u.searchParams.set("$skiptoken", `${key}@${next}`);
      body["@odata.nextLink"] = u.toString();
    } else if (snapshot.deltaLink) {
      body["@odata.deltaLink"] = snapshot.deltaLink;
    }
    return { status: 200, body };
  }

  private delta(r: PeerRequest, id: string): PeerReply {
    const folder = this.folder(id);
    if (!folder) return notFound();
    const token = r.query.get("$deltatoken");
    if (token && this.expiredTokens.has(folder.id)) {
      return graphError(410, "SyncStateNotFound", "The sync state generation is no longer valid.");
    }
    const since = token ? Number(token.split(":")[1]) : null;
    const upTo = this.seq;
    const deltaLink = () => {
      const u = new URL(`${this.root}/me/mailFolders/${encodeURIComponent(folder.id)}/messages/delta`);
      u.searchParams.set("$deltatoken", `${folder.id}:${upTo}`);
      return u.toString();
    };
    return this.page(
      r,
      () => {
        if (since === null) {
          return [...this.messages.values()].filter((m) => m.parentFolderId === folder.id).map((m) => select(this.graphRecord(m), r.query));
        }
        const touched = [...new Set(this.changes.filter((c) => c.seq > since && c.folderId === folder.id).map((c) => c.messageId))];
        return touched.map((messageId) => {
          const m = this.messages.get(messageId);
          return m && m.parentFolderId === folder.id ? select(this.graphRecord(m), r.query) : { id: messageId, "@removed": { reason: "deleted" } };
        });
      },
      deltaLink,
    );
  }

  private createFolder(parentId: string, r: PeerRequest): PeerReply {
    const asked = JSON.parse(r.body) as { displayName?: string; isHidden?: boolean };
    const name = asked.displayName ?? "";
    if (this.children(parentId).some((f) => f.displayName === name)) {
      return graphError(409, "ErrorFolderExists", "A folder with the specified name already exists.");
    }
    const folder = this.addFolder({ id: `folder-${++this.ids}`, displayName: name, parentFolderId: parentId, isHidden: asked.isHidden ?? false });
    return { status: 201, body: this.folderRecord(folder) };
  }

  private createDraft(r: PeerRequest): PeerReply {
    if ((r.headers["content-type"] ?? "").startsWith("text/plain")) return this.createDraftFromMime(r);
    const asked = JSON.parse(r.body) as Json;
    const recipients = (key: string) =>
      ((asked[key] as Array<{ emailAddress: PeerAddress }> | undefined) ?? []).map((x) => ({ address: x.emailAddress.address, name: x.emailAddress.name }));
    const body = asked["body"] as { contentType: string; content: string } | undefined;
    const drafts = this.folder("drafts");
    if (!drafts) return notFound();
    const message = this.addMessage(drafts.id, {
      subject: (asked["subject"] as string | undefined) ?? null,
      body: body ?? null,
      bodyPreview: (body?.content ?? "").replace(/<[^>]*>/g, "").slice(0, 255),
      toRecipients: recipients("toRecipients"),
      ccRecipients: recipients("ccRecipients"),
      bccRecipients: recipients("bccRecipients"),
      isDraft: true,
      isRead: true,
      from: { address: this.profile.mail, name: this.profile.displayName },
      internetMessageHeaders: (asked["internetMessageHeaders"] as PeerMessage["internetMessageHeaders"]) ?? null,
      singleValueExtendedProperties: asked["singleValueExtendedProperties"] as PeerMessage["singleValueExtendedProperties"],
    });
    return { status: 201, body: this.graphRecord(message) };
  }

  /** Graph makes a draft from a raw message sent as standard base64; its source is kept as the MIME. */
  private createDraftFromMime(r: PeerRequest): PeerReply {
    if (!/^[A-Za-z0-9+/]*=*$/.test(r.body)) {
      return graphError(400, "ErrorMimeContentInvalidBase64String", "Invalid base64 string for MIME content.");
    }
    const mime = Buffer.from(r.body, "base64").toString("utf8");
    const split = /\r?\n\r?\n/.exec(mime);
    const head = split ? mime.slice(0, split.index) : mime;
    const text = split ? mime.slice(split.index + split[0].length) : "";
    const header = (name: string) => new RegExp(`^${name}:[ \\t]*(.*)$`, "im").exec(head)?.[1]?.trim() ?? null;
    const drafts = this.folder("drafts");
    if (!drafts) return notFound();
    const message = this.addMessage(drafts.id, {
      subject: header("Subject"),
      body: { contentType: "text", content: text },
      bodyPreview: text.slice(0, 255),
      isDraft: true,
      isRead: true,
      from: { address: this.profile.mail, name: this.profile.displayName },
      internetMessageId: header("Message-ID") ?? `<draft-${this.ids}@peer>`,
      internetMessageHeaders: null,
      mime,
    });
    return { status: 201, body: this.graphRecord(message) };
  }

  private sendDraft(id: string): PeerReply {
    const m = this.messages.get(id);
    if (!m) return notFound();
    // A deferred-send time keeps the message in Exchange until then; nothing reaches Sent Items yet.
    if (m.singleValueExtendedProperties?.some((p) => p.id === "SystemTime 0x3FEF")) {
      this.removeMessage(id);
      this.deferred.push(m);
      return { status: 202 };
    }
    const sentItems = this.folder("sentitems");
    this.removeMessage(id);
    if (sentItems) this.addMessage(sentItems.id, { ...m, id: `sent-${++this.ids}`, isDraft: false });
    return { status: 202 };
  }

  private sendMail(r: PeerRequest): PeerReply {
    if ((r.headers["content-type"] ?? "").startsWith("text/plain")) {
      // Base64url characters mean the client skipped the conversion Graph needs.
      if (!/^[A-Za-z0-9+/]*=*$/.test(r.body)) {
        return graphError(400, "ErrorMimeContentInvalidBase64String", "Invalid base64 string for MIME content.");
      }
      this.sent.push({ mime: Buffer.from(r.body, "base64").toString("utf8") });
    } else {
      this.sent.push({ message: (JSON.parse(r.body) as Json)["message"] as Json });
    }
    return { status: 202 };
  }

  private listPeople(r: PeerRequest): PeerReply {
    const term = (r.query.get("$search") ?? "").replace(/^"|"$/g, "").toLowerCase();
    const top = Number(r.query.get("$top") ?? "10");
    const text = (p: Json) =>
      [p["displayName"], p["givenName"], p["surname"], (p["emailAddresses"] as Array<{ address?: string }> | undefined)?.[0]?.address]
        .map((x) => (typeof x === "string" ? x.toLowerCase() : ""))
        .some((x) => x.includes(term));
    return { status: 200, body: { value: this.people.filter(text).slice(0, top) } };
  }
}

/** An error body as Graph writes one, for queued replies. */
export const graphErrorReply = graphError;

/**
 * One peer for the test file, started before its tests and stopped after them; each test gets it
 * reset to the standard folders, with the client's roots pointed at it.
 */
export function useGraphPeer(): () => GraphPeer {
  const peer = new GraphPeer();
  beforeAll(() => peer.start());
  afterAll(() => peer.stop());
  return () => peer;
}

/** Points the Graph client of this window at the peer (until `vi.unstubAllEnvs`). */
export function useGraphRoots(peer: GraphPeer): void {
  vi.stubEnv("VITE_GRAPH_ROOT", peer.root);
  vi.stubEnv("VITE_GRAPH_BETA_ROOT", peer.betaRoot);
}
