/**
 * Gmail as the tests meet it: one stateful HTTP server on 127.0.0.1 that answers the Gmail API
 * under /gmail/v1/users/me, and Google's token, authorisation and user-information endpoints
 * (the sign-in provider of testing/oauthPeer, served from the same origin). Point the program at
 * it with `useGoogleOrigins(peer)`.
 *
 * State: one mailbox with system and user labels, threads of messages kept both as the full
 * part tree and as their MIME source, attachments, drafts, the vacation settings and the history
 * that every change appends to (so `history` answers what changed since an id, and ids older
 * than `expireHistory` answer 404 as Gmail does).
 *
 * Failure on demand: replies queued per request line ("GET /threads/t1") come first, once each;
 * access tokens can be expired (401) and refresh tokens revoked; every answer can be delayed.
 */
import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, vi } from "vitest";
import { insertAccount } from "../core/accounts/accounts";
import { clearEmailProvidersForTests } from "../services/emailProviders";
import { clearGmailClientsForTests } from "../services/google/gmailClients";
import { FakeAuthorizationServer } from "./oauthPeer";

type Json = Record<string, unknown>;

export interface PeerLabel {
  id: string;
  name: string;
  type: "system" | "user";
  color?: { backgroundColor: string; textColor: string };
}

export interface PeerAttachmentFields {
  filename: string;
  mimeType: string;
  /** The content as text (sent as its UTF-8 bytes). */
  content: string;
  contentId?: string;
  inline?: boolean;
}

/** What a test says about a message; the peer builds the part tree and the source from it. */
export interface PeerMessageFields {
  id?: string;
  threadId?: string;
  from?: string;
  to?: string;
  subject?: string;
  text?: string;
  html?: string;
  labelIds?: string[];
  /** ms since the epoch */
  date?: number;
  headers?: Array<{ name: string; value: string }>;
  attachments?: PeerAttachmentFields[];
}

interface Part {
  partId: string;
  mimeType: string;
  filename: string;
  headers: Array<{ name: string; value: string }>;
  body: { size: number; data?: string; attachmentId?: string };
  parts?: Part[];
}

export interface PeerMessage {
  id: string;
  threadId: string;
  labelIds: string[];
  internalDate: number;
  snippet: string;
  payload: Part;
  raw: string;
  attachments: Map<string, string>;
}

export interface PeerRequest {
  method: string;
  /** The path below /gmail/v1/users/me (or the whole path for other endpoints), still encoded. */
  path: string;
  /** Method and decoded path: "GET /threads/t1". */
  line: string;
  /** The query as sent, without "?"; "" when there is none. */
  rawQuery: string;
  hadQuestionMark: boolean;
  query: URLSearchParams;
  headers: http.IncomingHttpHeaders;
  body: string;
}

export interface PeerReply {
  status: number;
  body?: unknown;
  headers?: Record<string, string>;
}

interface HistoryRecord {
  id: string;
  messagesAdded?: Json[];
  messagesDeleted?: Json[];
  labelsAdded?: Json[];
  labelsRemoved?: Json[];
}

const SYSTEM_LABELS = ["INBOX", "SENT", "DRAFT", "TRASH", "SPAM", "STARRED", "UNREAD", "IMPORTANT", "CATEGORY_PERSONAL", "CATEGORY_SOCIAL", "CATEGORY_PROMOTIONS", "CATEGORY_UPDATES", "CATEGORY_FORUMS", "CHAT"];

const b64url = (data: string | Buffer) => Buffer.from(data).toString("base64url");

/** A Gmail error body as the service sends it. */
export function gmailErrorReply(status: number, message: string, reason = "failed"): PeerReply {
  return { status, body: { error: { code: status, message, errors: [{ message, domain: "global", reason }], status: reason } } };
}

const NOT_FOUND = () => gmailErrorReply(404, "Requested entity was not found.", "notFound");

/** A request to one of Google's APIs other than Gmail's. */
export interface OtherApiRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  body: string;
}

export class GmailPeer {
  readonly auth = new FakeAuthorizationServer();
  readonly requests: PeerRequest[] = [];
  origin = "";
  email = "me@gmail.test";
  /** Milliseconds added before every Gmail API answer. */
  latencyMs = 0;
  /** Gmail API requests being answered now, and the most there were at once since `reset`. */
  inFlight = 0;
  peakInFlight = 0;
  /** History records per page of `history`. */
  historyPageSize = 100;
  labels = new Map<string, PeerLabel>();
  messages = new Map<string, PeerMessage>();
  drafts = new Map<string, { id: string; messageId: string }>();
  vacation: Json = { enableAutoReply: false };
  private history: HistoryRecord[] = [];
  private historyId = 1000;
  private oldestHistory = 0;
  private serial = 0;
  private readonly queued: Array<{ line: string | RegExp; reply: PeerReply }> = [];
  private readonly server = http.createServer((req, res) => void this.handle(req, res));

  async start(): Promise<void> {
    await new Promise<void>((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    this.origin = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
    this.auth.origin = this.origin;
    this.auth.identity = { email: this.email, name: "Me", nickname: "me", picture: "https://img.test/me.png" };
    this.reset();
  }

  stop(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  /** An empty mailbox with Gmail's system labels; tokens issued before stay valid. */
  reset(): void {
    this.requests.length = 0;
    this.apiRequests.length = 0;
    this.auth.tokenRequests.length = 0;
    this.auth.authorizeRequests.length = 0;
    this.auth.withholdRefreshToken = false;
    this.queued.length = 0;
    this.labels = new Map(SYSTEM_LABELS.map((id) => [id, { id, name: id, type: "system" as const }]));
    this.messages = new Map();
    this.drafts = new Map();
    this.history = [];
    this.historyId = 1000;
    this.oldestHistory = 0;
    this.latencyMs = 0;
    this.inFlight = 0;
    this.peakInFlight = 0;
    this.historyPageSize = 100;
    this.vacation = { enableAutoReply: false };
  }

  /** The next request whose line matches answers these replies, one per request, before the mailbox does. */
  answer(line: string | RegExp, ...replies: PeerReply[]): void {
    for (const reply of replies) this.queued.push({ line, reply });
  }

  /** Requests made to the Gmail API (not the sign-in endpoints) whose line matches. */
  made(line: string | RegExp): PeerRequest[] {
    return this.requests.filter((r) => (typeof line === "string" ? r.line === line : line.test(r.line)));
  }

  get currentHistoryId(): string {
    return String(this.historyId);
  }

  /** History ids before the current one are refused from now on. */
  expireHistory(): void {
    this.oldestHistory = this.historyId;
  }

  addLabel(name: string, color?: PeerLabel["color"]): PeerLabel {
    const label: PeerLabel = { id: `Label_${++this.serial}`, name, type: "user", ...(color ? { color } : {}) };
    this.labels.set(label.id, label);
    return label;
  }

  /** Adds a message as if it arrived, and records it in the history. */
  addMessage(fields: PeerMessageFields): PeerMessage {
    const message = this.build(fields);
    this.messages.set(message.id, message);
    this.record({ messagesAdded: [{ message: this.ref(message) }] });
    return message;
  }

  /** `count` threads of `perThread` messages each, the newest thread first in the listing. */
  addThreads(count: number, perThread = 1, labelIds = ["INBOX"], start = Date.UTC(2026, 0, 1)): string[] {
    const ids: string[] = [];
    for (let t = 0; t < count; t++) {
      const threadId = `t${++this.serial}`;
      ids.push(threadId);
      for (let m = 0; m < perThread; m++) {
        this.addMessage({
          threadId,
          subject: `Thread ${t}`,
          from: `"Sender ${t}" <s${t}@example.test>`,
          text: `Message ${m} of thread ${t}`,
          labelIds,
          date: start + t * 60_000 + m * 1000,
        });
      }
    }
    return ids;
  }

  deleteMessage(id: string): void {
    const message = this.messages.get(id);
    if (!message) return;
    this.messages.delete(id);
    this.record({ messagesDeleted: [{ message: this.ref(message) }] });
  }

  relabel(id: string, add: readonly string[], remove: readonly string[]): void {
    const message = this.messages.get(id);
    if (!message) return;
    const added = add.filter((l) => !message.labelIds.includes(l));
    const removed = remove.filter((l) => message.labelIds.includes(l));
    message.labelIds = [...message.labelIds.filter((l) => !removed.includes(l)), ...added];
    this.record({
      ...(added.length ? { labelsAdded: [{ message: this.ref(message), labelIds: added }] } : {}),
      ...(removed.length ? { labelsRemoved: [{ message: this.ref(message), labelIds: removed }] } : {}),
    });
  }

  threadMessages(threadId: string): PeerMessage[] {
    return [...this.messages.values()].filter((m) => m.threadId === threadId).sort((a, b) => a.internalDate - b.internalDate);
  }

  /** The labels of a thread: those of its messages together. */
  threadLabels(threadId: string): string[] {
    return [...new Set(this.threadMessages(threadId).flatMap((m) => m.labelIds))].sort();
  }

  // ---- building messages ----

  private ref(m: PeerMessage): Json {
    return { id: m.id, threadId: m.threadId, labelIds: [...m.labelIds] };
  }

  private record(changes: Omit<HistoryRecord, "id">): void {
    this.historyId += 1;
    this.history.push({ id: String(this.historyId), ...changes });
  }

  private build(fields: PeerMessageFields): PeerMessage {
    const id = fields.id ?? `m${++this.serial}`;
    const date = fields.date ?? Date.UTC(2026, 0, 1) + this.serial * 1000;
    const headers = [
      { name: "From", value: fields.from ?? '"Someone" <someone@example.test>' },
      { name: "To", value: fields.to ?? this.email },
      { name: "Subject", value: fields.subject ?? "(subject)" },
      { name: "Date", value: new Date(date).toUTCString() },
      { name: "Message-ID", value: `<${id}@gmail.test>` },
      ...(fields.headers ?? []),
    ];
    const leaf = (mimeType: string, content: string, n: string): Part => ({
      partId: n,
      mimeType,
      filename: "",
      headers: [{ name: "Content-Type", value: `${mimeType}; charset="UTF-8"` }],
      body: { size: Buffer.byteLength(content), data: b64url(content) },
    });
    const bodies: Part[] = [];
    if (fields.text !== undefined) bodies.push(leaf("text/plain", fields.text, "0"));
    if (fields.html !== undefined) bodies.push(leaf("text/html", fields.html, String(bodies.length)));
    const attachments = new Map<string, string>();
    const attachmentParts = (fields.attachments ?? []).map((a, i): Part => {
      const attachmentId = `att-${id}-${i}`;
      attachments.set(attachmentId, b64url(a.content));
      return {
        partId: String(bodies.length + i),
        mimeType: a.mimeType,
        filename: a.filename,
        headers: [
          { name: "Content-Type", value: a.mimeType },
          { name: "Content-Disposition", value: `${a.inline ? "inline" : "attachment"}${a.filename ? `; filename="${a.filename}"` : ""}` },
          ...(a.contentId ? [{ name: "Content-ID", value: `<${a.contentId}>` }] : []),
        ],
        body: { size: Buffer.byteLength(a.content), attachmentId },
      };
    });
    const children = [...bodies, ...attachmentParts];
    const payload: Part =
      children.length === 1 && attachmentParts.length === 0
        ? { ...(children[0] as Part), partId: "", headers: [...headers, ...(children[0] as Part).headers] }
        : { partId: "", mimeType: "multipart/mixed", filename: "", headers, body: { size: 0 }, parts: children };
    const source = [
      ...headers.map((h) => `${h.name}: ${h.value}`),
      "MIME-Version: 1.0",
      'Content-Type: text/plain; charset="UTF-8"',
      "",
      fields.text ?? fields.html ?? "",
    ].join("\r\n");
    return {
      id,
      threadId: fields.threadId ?? id,
      labelIds: [...(fields.labelIds ?? ["INBOX", "UNREAD"])],
      internalDate: date,
      snippet: (fields.text ?? fields.html ?? "").slice(0, 100),
      payload,
      raw: b64url(source),
      attachments,
    };
  }

  private full(m: PeerMessage): Json {
    return {
      id: m.id,
      threadId: m.threadId,
      labelIds: [...m.labelIds],
      snippet: m.snippet,
      historyId: this.currentHistoryId,
      internalDate: String(m.internalDate),
      sizeEstimate: Buffer.from(m.raw, "base64url").length,
      payload: m.payload,
    };
  }

  // ---- listing ----

  private matches(threadId: string, labelIds: string[], q: string): boolean {
    const labels = new Set(this.threadMessages(threadId).flatMap((m) => m.labelIds));
    if (labelIds.length > 0) return labelIds.every((l) => labels.has(l));
    if (labels.has("SPAM") || labels.has("TRASH")) return false;
    const any = /^\{(.*)\}$/.exec(q.trim());
    if (any) return (any[1] ?? "").split(/\s+/).some((term) => this.matches(threadId, [], term));
    const inLabel = /^in:(\w+)$/.exec(q.trim());
    if (inLabel) return labels.has((inLabel[1] ?? "").toUpperCase().replace(/^DRAFTS$/, "DRAFT"));
    const after = /^after:(\d+)$/.exec(q.trim());
    if (after) return this.threadMessages(threadId).some((m) => m.internalDate >= Number(after[1]) * 1000);
    return true;
  }

  private listThreads(query: URLSearchParams): Json {
    const labelIds = (query.get("labelIds") ?? "").split(",").filter(Boolean);
    const q = query.get("q") ?? "";
    const byThread = new Map<string, number>();
    for (const m of this.messages.values()) byThread.set(m.threadId, Math.max(byThread.get(m.threadId) ?? 0, m.internalDate));
    const listed = [...byThread.entries()]
      .filter(([id]) => this.matches(id, labelIds, q))
      .sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? 1 : -1))
      .map(([id]) => id);
    const offset = Number((query.get("pageToken") ?? "page-0").replace("page-", "")) || 0;
    const size = Number(query.get("maxResults") ?? "100") || 100;
    const page = listed.slice(offset, offset + size);
    const next = offset + size < listed.length ? `page-${offset + size}` : undefined;
    return { threads: page.map((id) => ({ id, historyId: this.currentHistoryId })), resultSizeEstimate: listed.length, ...(next ? { nextPageToken: next } : {}) };
  }

  private listHistory(query: URLSearchParams): PeerReply {
    const start = Number(query.get("startHistoryId") ?? "0");
    if (!Number.isFinite(start) || start < this.oldestHistory) return NOT_FOUND();
    const records = this.history.filter((h) => Number(h.id) > start);
    const offset = Number(query.get("pageToken") ?? "0") || 0;
    const page = records.slice(offset, offset + this.historyPageSize);
    const next = offset + this.historyPageSize < records.length ? String(offset + this.historyPageSize) : undefined;
    return {
      status: 200,
      body: { ...(page.length ? { history: page } : {}), historyId: this.currentHistoryId, ...(next ? { nextPageToken: next } : {}) },
    };
  }

  // ---- serving ----

  private modify(ids: readonly string[], add: readonly string[], remove: readonly string[]): void {
    for (const id of ids) this.relabel(id, add, remove);
  }

  /** Requests to Google's other APIs on this origin, as they came. */
  readonly apiRequests: OtherApiRequest[] = [];

  /** Answers a request outside the Gmail API; a peer of another Google API overrides it. */
  protected otherApi(_request: OtherApiRequest): PeerReply | null {
    return null;
  }

  private async handle(req: http.IncomingMessage, res: http.ServerResponse): Promise<void> {
    // Google's endpoints answer pages of other origins, as the web view is to them.
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Allow-Headers", "authorization, content-type");
    res.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE");
    if (req.method === "OPTIONS") {
      res.writeHead(204).end();
      return;
    }
    if (await this.auth.route(req, res)) return;
    const url = req.url ?? "/";
    const [rawPath = "", rawQuery] = url.split("?", 2) as [string, string | undefined];
    let body = "";
    for await (const chunk of req) body += String(chunk);
    const send = (reply: PeerReply) => {
      const headers = { ...(reply.body !== undefined ? { "Content-Type": "application/json" } : {}), ...reply.headers };
      res.writeHead(reply.status, headers);
      res.end(reply.body === undefined ? undefined : typeof reply.body === "string" ? reply.body : JSON.stringify(reply.body));
    };
    const prefix = "/gmail/v1/users/me";
    if (!rawPath.startsWith(prefix)) {
      const other: OtherApiRequest = { method: req.method ?? "GET", path: rawPath, query: new URLSearchParams(rawQuery ?? ""), body };
      this.apiRequests.push(other);
      const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? "")?.[1];
      const reply = this.otherApi(other);
      if (reply && !this.auth.isAccessToken(bearer)) {
        return send(gmailErrorReply(401, "Request had invalid authentication credentials.", "UNAUTHENTICATED"));
      }
      return send(reply ?? { status: 404, body: "no such endpoint" });
    }
    const path = rawPath.slice(prefix.length);
    const segments = path.split("/").slice(1).map(decodeURIComponent);
    const request: PeerRequest = {
      method: req.method ?? "GET",
      path,
      line: `${req.method} /${segments.join("/")}`,
      rawQuery: rawQuery ?? "",
      hadQuestionMark: rawQuery !== undefined,
      query: new URLSearchParams(rawQuery ?? ""),
      headers: req.headers,
      body,
    };
    this.requests.push(request);
    this.inFlight += 1;
    this.peakInFlight = Math.max(this.peakInFlight, this.inFlight);
    try {
      if (this.latencyMs > 0) await new Promise((resolve) => setTimeout(resolve, this.latencyMs));
      this.answerRequest(request, req, segments, body, send);
    } finally {
      this.inFlight -= 1;
    }
  }

  private answerRequest(request: PeerRequest, req: http.IncomingMessage, segments: string[], body: string, send: (reply: PeerReply) => void): void {

    const queued = this.queued.findIndex((q) => (typeof q.line === "string" ? q.line === request.line : q.line.test(request.line)));
    if (queued >= 0) {
      const { reply } = this.queued.splice(queued, 1)[0] as { reply: PeerReply };
      send(reply);
      return;
    }
    const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? "")?.[1];
    if (!this.auth.isAccessToken(bearer)) {
      send(gmailErrorReply(401, "Request had invalid authentication credentials.", "UNAUTHENTICATED"));
      return;
    }
    send(this.route(request.method, segments, request.query, body));
  }

  private route(method: string, [collection, id, sub, subId]: string[], query: URLSearchParams, body: string): PeerReply {
    const ok = (value: unknown): PeerReply => ({ status: 200, body: value });
    const input = (body ? JSON.parse(body) : {}) as Json;
    // Named resources keep their name: "messages/send" and "settings/vacation" are no ids.
    const named = (collection === "messages" && id === "send") || (collection === "settings" && id === "vacation");
    const idPart = id === undefined ? "" : named ? `/${id}` : "/:id";
    switch (`${method} ${collection}${idPart}${sub ? `/${sub}` : ""}${subId !== undefined ? "/:id" : ""}`) {
      case "GET profile":
        return ok({ emailAddress: this.email, historyId: this.currentHistoryId, messagesTotal: this.messages.size });
      case "GET labels":
        return ok({ labels: [...this.labels.values()].map((l) => this.labelRecord(l)) });
      case "POST labels": {
        const label = this.addLabel(String(input.name), input.color as PeerLabel["color"]);
        return ok(this.labelRecord(label));
      }
      case "PATCH labels/:id": {
        const label = this.labels.get(id as string);
        if (!label) return NOT_FOUND();
        if (typeof input.name === "string") label.name = input.name;
        if (input.color !== undefined) label.color = (input.color ?? undefined) as PeerLabel["color"];
        return ok(this.labelRecord(label));
      }
      case "DELETE labels/:id":
        if (!this.labels.delete(id as string)) return NOT_FOUND();
        for (const m of this.messages.values()) m.labelIds = m.labelIds.filter((l) => l !== id);
        return { status: 204 };
      case "GET threads":
        return ok(this.listThreads(query));
      case "GET threads/:id": {
        const messages = this.threadMessages(id as string);
        if (messages.length === 0) return NOT_FOUND();
        return ok({ id, historyId: this.currentHistoryId, messages: messages.map((m) => this.full(m)) });
      }
      case "POST threads/:id/modify": {
        const messages = this.threadMessages(id as string);
        if (messages.length === 0) return NOT_FOUND();
        this.modify(messages.map((m) => m.id), (input.addLabelIds as string[]) ?? [], (input.removeLabelIds as string[]) ?? []);
        return ok({ id, historyId: this.currentHistoryId, messages: this.threadMessages(id as string).map((m) => this.ref(m)) });
      }
      case "DELETE threads/:id": {
        const messages = this.threadMessages(id as string);
        if (messages.length === 0) return NOT_FOUND();
        for (const m of messages) this.deleteMessage(m.id);
        return { status: 204 };
      }
      case "GET messages/:id": {
        const message = this.messages.get(id as string);
        if (!message) return NOT_FOUND();
        return ok(query.get("format") === "raw" ? { id: message.id, threadId: message.threadId, labelIds: message.labelIds, raw: message.raw } : this.full(message));
      }
      case "GET messages/:id/attachments/:id": {
        const data = this.messages.get(id as string)?.attachments.get(subId as string);
        if (data === undefined) return NOT_FOUND();
        return ok({ attachmentId: subId, data, size: Buffer.from(data, "base64url").length });
      }
      case "POST messages/send": {
        const message = this.fromRaw(String(input.raw ?? ""), input.threadId as string | undefined, ["SENT"]);
        return ok(this.ref(message));
      }
      case "GET drafts":
        return ok({ drafts: [...this.drafts.values()].map((d) => ({ id: d.id, message: this.ref(this.messages.get(d.messageId) as PeerMessage) })) });
      case "POST drafts": {
        const draft = input.message as Json;
        const message = this.fromRaw(String(draft.raw ?? ""), draft.threadId as string | undefined, ["DRAFT"]);
        const record = { id: `r${++this.serial}`, messageId: message.id };
        this.drafts.set(record.id, record);
        return ok({ id: record.id, message: this.ref(message) });
      }
      case "PUT drafts/:id": {
        const existing = this.drafts.get(id as string);
        if (!existing) return NOT_FOUND();
        this.deleteMessage(existing.messageId);
        const draft = input.message as Json;
        const message = this.fromRaw(String(draft.raw ?? ""), draft.threadId as string | undefined, ["DRAFT"]);
        existing.messageId = message.id;
        return ok({ id: existing.id, message: this.ref(message) });
      }
      case "DELETE drafts/:id": {
        const existing = this.drafts.get(id as string);
        if (!existing) return NOT_FOUND();
        this.drafts.delete(existing.id);
        this.deleteMessage(existing.messageId);
        return { status: 204 };
      }
      case "GET history":
        return this.listHistory(query);
      case "GET settings/vacation":
        return ok(this.vacation);
      case "PUT settings/vacation":
        this.vacation = input;
        return ok(this.vacation);
      default:
        return gmailErrorReply(404, `No route for ${method} ${collection}`, "notFound");
    }
  }

  private labelRecord(label: PeerLabel): Json {
    const carrying = [...this.messages.values()].filter((m) => m.labelIds.includes(label.id));
    return { ...label, messagesTotal: carrying.length, messagesUnread: carrying.filter((m) => m.labelIds.includes("UNREAD")).length };
  }

  /** A message sent or drafted through the API, from its source's headers. */
  private fromRaw(raw: string, threadId: string | undefined, labelIds: string[]): PeerMessage {
    const source = Buffer.from(raw, "base64url").toString("utf8");
    const [head = "", ...rest] = source.split(/\r?\n\r?\n/);
    const header = (name: string) => new RegExp(`^${name}:\\s*(.*)$`, "im").exec(head)?.[1];
    const message = this.addMessage({
      ...(threadId ? { threadId } : {}),
      ...(header("From") ? { from: header("From") } : {}),
      ...(header("To") ? { to: header("To") } : {}),
      subject: header("Subject") ?? "",
      text: rest.join("\n\n"),
      labelIds,
    });
    message.raw = raw;
    return message;
  }
}

export function useGmailPeer(): () => GmailPeer {
  const peer = new GmailPeer();
  beforeAll(() => peer.start());
  afterAll(() => peer.stop());
  return () => peer;
}

/** Points every Google address of this window at the peer (until `vi.unstubAllEnvs`). */
export function useGoogleOrigins(peer: GmailPeer): void {
  for (const name of ["VITE_GOOGLE_API_ORIGIN", "VITE_GOOGLE_OAUTH_ORIGIN", "VITE_GOOGLE_ACCOUNTS_ORIGIN", "VITE_GOOGLE_MYACCOUNT_ORIGIN"]) {
    vi.stubEnv(name, peer.origin);
  }
}

/**
 * A case's start on the peer: the peer emptied, the window's Google addresses pointed at it (until
 * `vi.unstubAllEnvs`), no client or provider cached from an earlier case, and a stored Gmail
 * account `id` signed in to it. Answers the account's tokens.
 */
export async function freshGmailAccount(peer: GmailPeer, id = "g1"): Promise<{ accessToken: string; refreshToken: string }> {
  peer.reset();
  useGoogleOrigins(peer);
  clearGmailClientsForTests();
  clearEmailProvidersForTests();
  const tokens = peer.auth.newTokens();
  await insertAccount({ id, email: peer.email, provider: "gmail_api", accessToken: tokens.accessToken, refreshToken: tokens.refreshToken, tokenExpiresAt: 4_000_000_000 });
  return tokens;
}
