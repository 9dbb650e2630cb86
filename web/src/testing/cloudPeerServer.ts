/**
 * The cloud service as tests meet it, in this process on 127.0.0.1 and a free port: the WebSocket
 * session at "/ws" and the account REST paths under "/api/account". Every test that talks to the
 * cloud starts one of these; the client is pointed at it through `VITE_CLOUD_ORIGIN` (the
 * `origin` below).
 *
 * Session side: it records every frame (the auth and heartbeat frames among them), answers a
 * request type from a handler the test installs, or holds it for the test to answer later, in any
 * order, with an "error" frame carrying further fields, or never; it pushes frames and closes
 * sessions on demand, and can refuse new sessions as an unreachable service would.
 *
 * REST side: replies the test queued per request line come first; otherwise a small account
 * service answers (codes, tokens, refresh, /me), and anything else is 404.
 *
 * Nothing here needs the test runner: a whole-program test runs the same peer in a process of its
 * own (scripts/peers/cloud_peer.mjs).
 */
import http from "node:http";
import type { AddressInfo } from "node:net";
import { WebSocketServer, type WebSocket as PeerSocket } from "ws";

export type PeerFrame = Record<string, unknown>;

export interface PeerSession {
  /** The path and query the client opened, e.g. "/ws?dariv_user=u%201". */
  url: string;
  /** The `dariv_user` query value, decoded, or null. */
  user: string | null;
  /** Every frame received on this session, in order. */
  frames: PeerFrame[];
  send(frame: PeerFrame | string): void;
  close(code?: number, reason?: string): void;
  readonly open: boolean;
}

/** A request frame the peer holds; answer it (or not) when the test wants. */
export interface PeerRequest {
  frame: PeerFrame;
  type: string;
  requestId: string;
  session: PeerSession;
  /** Sends `reply` with this request's id (its `type` is the reply's own). */
  answer(reply: PeerFrame): void;
  /** Sends an "error" frame with `message` and any further fields. */
  fail(message: string, extra?: PeerFrame): void;
}

/** What a handler answers: a reply frame (its id added), or null to hold the request. */
export type PeerRequestHandler = (request: PeerRequest) => PeerFrame | null | undefined | Promise<PeerFrame | null | undefined>;

export interface PeerHttpRequest {
  method: string;
  /** Below the account base, with the query: "/task-attachments?task_id=t-1". */
  url: string;
  authorization: string | undefined;
  contentType: string | undefined;
  body: string;
}

export interface PeerReply {
  status: number;
  body?: string | Buffer;
  type?: string;
  /** Cut the connection instead of answering. */
  drop?: boolean;
}

export const jsonReply = (value: unknown, status = 200): PeerReply => ({ status, body: JSON.stringify(value) });

/** A team task as the peer keeps it: the wire form plus its change time. */
export type PeerTeamTask = PeerFrame & { id: string; updated_at: string; deleted?: boolean };

export interface CloudPeer {
  /** "http://127.0.0.1:<port>": the value for `VITE_CLOUD_ORIGIN`. */
  readonly origin: string;
  /** The origin followed by "/api/account". */
  readonly accountBase: string;
  /** Every session opened, in order, open or closed. */
  readonly sessions: PeerSession[];
  /** Every request frame received (not auth or heartbeat), in order. */
  readonly requests: PeerFrame[];
  /** Tokens of the auth frames, in order. */
  readonly auths: string[];
  readonly heartbeats: PeerFrame[];
  /** Upgrade attempts, refused ones included. */
  upgrades: number;
  /** While true, new sessions are refused (HTTP 503), as by a service that is down. */
  refuseSessions: boolean;
  /** Every REST request, in order (CORS pre-flights left out). */
  readonly http: PeerHttpRequest[];
  /** Valid bearer tokens and whose they are; the account service's own state. */
  readonly tokens: Map<string, { id: string; email: string }>;
  /** Addresses that have an account, and the code last sent to each. */
  readonly accounts: Map<string, { id: string; code: string | null; earlyAccess: boolean }>;
  /** The team tasks of `serveTeamTasks`, by id. */
  readonly teamTasks: Map<string, PeerTeamTask>;
  /** The snoozes of `serveSnoozes`, by account id and thread id joined with "/". */
  readonly snoozes: Map<string, { account_id: string; thread_id: string; wake_at: number }>;

  /** Answers requests of `type` through `handler` (null removes it). */
  handle(type: string, handler: PeerRequestHandler | null): void;
  /** The next held request (of `type`, when given) not taken yet, waiting for it. */
  nextRequest(type?: string): Promise<PeerRequest>;
  /** Sends a frame to every open session. */
  push(frame: PeerFrame | string): void;
  /** Closes every open session. */
  closeSessions(code?: number, reason?: string): void;
  /** The open session, waiting for one. */
  session(): Promise<PeerSession>;
  /** Finishes once `test` holds; checked after every event the peer sees. */
  until(test: () => boolean): Promise<void>;
  /** Queues replies for one REST request line, e.g. "POST /refresh". */
  answer(line: string, ...replies: PeerReply[]): void;
  /** Signs an account in directly: a valid token for it. */
  issueToken(email: string): string;
  /** A valid token for `email`, stored as this page's cloud token (localStorage "dariv_token"). */
  signIn(email?: string): string;
  /** task_upsert, task_delete and task_list against `teamTasks`, with an `updated_at` cursor. */
  serveTeamTasks(): void;
  /**
   * Takes sessions again and connects the client through `connect`; attempts the client began
   * while sessions were refused may still be settling, so a few are allowed to fail.
   */
  reopen(connect: () => Promise<void>): Promise<void>;
  /** snooze_set, snooze_cancel and snooze_list against `snoozes`. */
  serveSnoozes(): void;
  /** Pushes "snooze_expired" for the snooze (dropping it) to every open session; fields left out stay out. */
  expireSnooze(fields: { account_id?: string; thread_id?: string }): void;
  stop(): Promise<void>;
}

const isRecord = (value: unknown): value is PeerFrame => typeof value === "object" && value !== null && !Array.isArray(value);

export async function startCloudPeer(): Promise<CloudPeer> {
  const handlers = new Map<string, PeerRequestHandler>();
  const held: PeerRequest[] = [];
  const waiters = new Set<() => void>();
  const queued = new Map<string, PeerReply[]>();
  const sockets = new Set<PeerSocket>();
  let serial = 0;
  let clock = Date.parse("2026-01-01T00:00:00Z");

  const changed = () => {
    for (const wake of [...waiters]) wake();
  };
  const until = (test: () => boolean) =>
    new Promise<void>((resolve) => {
      if (test()) return resolve();
      const wake = () => {
        if (!test()) return;
        waiters.delete(wake);
        resolve();
      };
      waiters.add(wake);
    });

  const bearer = (authorization: string | undefined) => /^Bearer (.+)$/.exec(authorization ?? "")?.[1] ?? null;

  function accountReply(req: PeerHttpRequest): PeerReply {
    const token = bearer(req.authorization);
    const owner = token ? peer.tokens.get(token) : undefined;
    let body: PeerFrame = {};
    try {
      const parsed: unknown = req.body ? JSON.parse(req.body) : {};
      if (isRecord(parsed)) body = parsed;
    } catch {
      return jsonReply({ ok: false, error: "bad_json" }, 400);
    }
    const email = typeof body.email === "string" ? body.email : "";
    switch (`${req.method} ${req.url}`) {
      case "POST /check-email":
        return jsonReply({ exists: peer.accounts.has(email) });
      case "POST /send-code": {
        if (!email) return jsonReply({ ok: false, error: "email_required" });
        const account = peer.accounts.get(email) ?? { id: `user-${++serial}`, code: null, earlyAccess: false };
        account.code = String(100000 + ((serial * 7919) % 900000));
        peer.accounts.set(email, account);
        return jsonReply({ ok: true });
      }
      case "POST /verify": {
        const account = peer.accounts.get(email);
        if (!account || account.code === null || account.code !== body.code) return jsonReply({ ok: false, message: "invalid_code" });
        account.code = null;
        return jsonReply({ ok: true, token: peer.issueToken(email), user: { id: account.id, email } });
      }
      case "POST /refresh": {
        if (!token || !owner) return { status: 401, body: "" };
        peer.tokens.delete(token);
        return jsonReply({ ok: true, token: peer.issueToken(owner.email) });
      }
      case "POST /sign-out-all": {
        if (!owner) return { status: 401, body: "" };
        for (const [t, who] of [...peer.tokens]) if (who.id === owner.id) peer.tokens.delete(t);
        return jsonReply({ ok: true, token: peer.issueToken(owner.email) });
      }
      case "POST /logout":
        if (token) peer.tokens.delete(token);
        return jsonReply({ ok: true });
      case "GET /me": {
        if (!owner) return { status: 401, body: "" };
        const account = peer.accounts.get(owner.email);
        return jsonReply({ user: { id: owner.id, email: owner.email, early_access: account?.earlyAccess ?? false } });
      }
      case "POST /early-access": {
        const account = owner ? peer.accounts.get(owner.email) : undefined;
        if (!account) return { status: 401, body: "" };
        account.earlyAccess = body.enabled === true;
        return jsonReply({ ok: true });
      }
      default:
        return { status: 404, body: "" };
    }
  }

  const server = http.createServer((req, res) => {
    const cors = {
      "Access-Control-Allow-Origin": "*",
      "Access-Control-Allow-Headers": "Authorization, Content-Type",
      "Access-Control-Allow-Methods": "GET, POST, DELETE, PUT, PATCH",
    };
    if (req.method === "OPTIONS") {
      res.writeHead(204, cors).end();
      return;
    }
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      const full = req.url ?? "/";
      if (!full.startsWith("/api/account/") && full !== "/api/account") {
        res.writeHead(404, cors).end();
        return;
      }
      const seen: PeerHttpRequest = {
        method: req.method ?? "GET",
        url: full.slice("/api/account".length),
        authorization: req.headers.authorization,
        contentType: req.headers["content-type"],
        body: Buffer.concat(chunks).toString("utf8"),
      };
      peer.http.push(seen);
      const reply = queued.get(`${seen.method} ${seen.url}`)?.shift() ?? accountReply(seen);
      if (reply.drop) {
        req.socket.destroy();
        changed();
        return;
      }
      // No kept-alive sockets: one the server times out while a large upload is still being
      // encoded would be reused and reset under it.
      res.writeHead(reply.status, { ...cors, "content-type": reply.type ?? "application/json", connection: "close" });
      res.end(reply.body ?? "");
      changed();
    });
  });

  const wss = new WebSocketServer({ noServer: true });
  server.on("upgrade", (req, socket, head) => {
    peer.upgrades += 1;
    const url = req.url ?? "/";
    if (peer.refuseSessions || !url.startsWith("/ws")) {
      socket.end("HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      changed();
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => accept(ws, url));
  });

  function accept(ws: PeerSocket, url: string): void {
    sockets.add(ws);
    const session: PeerSession = {
      url,
      user: new URL(url, "http://peer").searchParams.get("dariv_user"),
      frames: [],
      send: (frame) => ws.send(typeof frame === "string" ? frame : JSON.stringify(frame)),
      close: (code = 1001, reason = "") => ws.close(code, reason),
      get open() {
        return ws.readyState === ws.OPEN;
      },
    };
    peer.sessions.push(session);
    ws.on("close", () => {
      sockets.delete(ws);
      changed();
    });
    ws.on("message", (data, isBinary) => {
      let frame: unknown;
      try {
        frame = JSON.parse(isBinary ? "" : data.toString());
      } catch {
        return;
      }
      if (!isRecord(frame)) return;
      session.frames.push(frame);
      if (frame.type === "auth") peer.auths.push(String(frame.token));
      else if (frame.type === "heartbeat") peer.heartbeats.push(frame);
      else {
        peer.requests.push(frame);
        void route(session, frame);
      }
      changed();
    });
    changed();
  }

  async function route(session: PeerSession, frame: PeerFrame): Promise<void> {
    const type = String(frame.type);
    const requestId = String(frame.request_id ?? "");
    const request: PeerRequest = {
      frame,
      type,
      requestId,
      session,
      answer: (reply) => session.open && session.send({ ...reply, request_id: requestId }),
      fail: (message, extra = {}) => session.open && session.send({ type: "error", request_id: requestId, message, ...extra }),
    };
    const handler = handlers.get(type);
    const reply = handler ? await handler(request) : null;
    if (reply) request.answer(reply);
    else {
      held.push(request);
      changed();
    }
  }

  const peer: CloudPeer = {
    origin: "",
    accountBase: "",
    sessions: [],
    requests: [],
    auths: [],
    heartbeats: [],
    upgrades: 0,
    refuseSessions: false,
    http: [],
    tokens: new Map(),
    accounts: new Map(),
    teamTasks: new Map(),
    snoozes: new Map(),
    handle(type, handler) {
      if (handler) handlers.set(type, handler);
      else handlers.delete(type);
    },
    async nextRequest(type) {
      const index = () => held.findIndex((r) => type === undefined || r.type === type);
      await until(() => index() >= 0);
      return held.splice(index(), 1)[0] as PeerRequest;
    },
    push(frame) {
      for (const s of peer.sessions) if (s.open) s.send(frame);
    },
    closeSessions(code, reason) {
      for (const s of peer.sessions) if (s.open) s.close(code, reason);
    },
    async session() {
      const open = () => [...peer.sessions].reverse().find((s) => s.open);
      await until(() => open() !== undefined);
      return open() as PeerSession;
    },
    until,
    answer(line, ...replies) {
      queued.set(line, replies);
    },
    issueToken(email) {
      let account = peer.accounts.get(email);
      if (!account) peer.accounts.set(email, (account = { id: `user-${++serial}`, code: null, earlyAccess: false }));
      const token = `tok-${++serial}`;
      peer.tokens.set(token, { id: account.id, email });
      return token;
    },
    signIn(email = "ann@example.org") {
      const token = peer.issueToken(email);
      globalThis.localStorage.setItem("dariv_token", token);
      return token;
    },
    serveTeamTasks() {
      // One second per change: cursors compare as texts, and every change sorts after the last.
      const stamp = () => new Date((clock += 1000)).toISOString();
      peer.handle("task_upsert", ({ frame }) => {
        if (!isRecord(frame.task) || typeof frame.task.id !== "string") return { type: "error", message: "bad_task" };
        const task: PeerTeamTask = { ...frame.task, id: frame.task.id, updated_at: stamp() };
        peer.teamTasks.set(task.id, task);
        return { type: "task_saved", task };
      });
      peer.handle("task_delete", ({ frame }) => {
        const id = String(frame.task_id ?? "");
        const task = peer.teamTasks.get(id);
        if (task) peer.teamTasks.set(id, { ...task, deleted: true, updated_at: stamp() });
        return { type: "task_deleted", task_id: id };
      });
      peer.handle("task_list", ({ frame }) => {
        const since = typeof frame.since === "string" ? frame.since : "";
        const tasks = [...peer.teamTasks.values()].filter((t) => t.updated_at > since).sort((a, b) => a.updated_at.localeCompare(b.updated_at));
        return { type: "task_list", tasks };
      });
    },
    async reopen(connect) {
      peer.refuseSessions = false;
      for (let attempt = 1; ; attempt += 1) {
        try {
          await connect();
          return;
        } catch (err) {
          if (attempt === 5) throw err;
        }
      }
    },
    serveSnoozes() {
      const key = (frame: PeerFrame) => `${String(frame.account_id)}/${String(frame.thread_id)}`;
      peer.handle("snooze_set", ({ frame }) => {
        if (typeof frame.account_id !== "string" || typeof frame.thread_id !== "string" || typeof frame.wake_at !== "number") {
          return { type: "error", message: "bad_snooze" };
        }
        peer.snoozes.set(key(frame), { account_id: frame.account_id, thread_id: frame.thread_id, wake_at: frame.wake_at });
        return { type: "snooze_saved" };
      });
      peer.handle("snooze_cancel", ({ frame }) => {
        peer.snoozes.delete(key(frame));
        return { type: "snooze_cancelled" };
      });
      peer.handle("snooze_list", ({ frame }) => {
        const snoozes = [...peer.snoozes.values()].filter((s) => s.account_id === frame.account_id).map(({ thread_id, wake_at }) => ({ thread_id, wake_at }));
        return { type: "snooze_list", snoozes };
      });
    },
    expireSnooze(fields) {
      peer.snoozes.delete(`${String(fields.account_id)}/${String(fields.thread_id)}`);
      peer.push({ type: "snooze_expired", ...fields });
    },
    async stop() {
      for (const ws of sockets) ws.terminate();
      wss.close();
      server.closeAllConnections();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };

  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  Object.assign(peer, { origin, accountBase: `${origin}/api/account` });
  return peer;
}
