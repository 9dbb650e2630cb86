/**
 * The cloud service's WebSocket session: numbered requests with their answers, and the service's
 * pushes. One session per loaded page; it reconnects by itself after a loss, with growing pauses,
 * and a request made while it is down connects at once rather than waiting out the pause.
 */
import { getAppInfo, getOsInfo } from "../../host/info";
import { getCloudToken } from "./accountApi";
import { cloudSocketEndpoint } from "./cloudConfig";

export type CloudConnectionState = "disconnected" | "connecting" | "connected" | "reconnecting";

/** One JSON object of the session; every frame has a `type`. */
export type CloudFrame = Record<string, unknown> & { type?: unknown; request_id?: unknown };

export type PushHandler = (frame: CloudFrame) => void;
export type ConnectionListener = (state: CloudConnectionState) => void;

/** A request the service answered with an "error" frame; the frame's further fields ride along. */
export class CloudRequestError extends Error {
  readonly frame: CloudFrame;
  constructor(message: string, frame: CloudFrame) {
    super(message);
    this.name = "CloudRequestError";
    this.frame = frame;
  }
}

/** What the session needs of a WebSocket: the browser's, or a test's client of the same shape. */
export type CloudSocketConstructor = new (url: string) => WebSocket;

const OPEN = 1;
const DEFAULT_TIMEOUT_MS = 30_000;
const ENSURE_TIMEOUT_MS = 6_000;
const ENSURE_POLL_MS = 150;
const MAX_DELAY_MS = 30_000;

interface PendingRequest {
  resolve(frame: CloudFrame): void;
  reject(err: Error): void;
  timer: ReturnType<typeof setTimeout>;
}

interface ConnectAttempt {
  promise: Promise<void>;
  resolve(): void;
  reject(err: Error): void;
}

let socketConstructor: CloudSocketConstructor | null = null;
let socket: WebSocket | null = null;
let state: CloudConnectionState = "disconnected";
let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
let attempts = 0;
let manualClose = false;
let requestCounter = 0;
let pendingConnect: ConnectAttempt | null = null;
let userId: string | null = null;
const pendingRequests = new Map<string, PendingRequest>();
const pushHandlers = new Map<string, Set<PushHandler>>();
const connectionListeners = new Set<ConnectionListener>();
let accountCount: () => number = () => 0;

const isOpen = (ws: WebSocket | null): ws is WebSocket => ws !== null && ws.readyState === OPEN;
const isRecord = (value: unknown): value is CloudFrame =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function setState(next: CloudConnectionState): void {
  state = next;
  for (const listener of [...connectionListeners]) {
    try {
      listener(next);
    } catch (err) {
      console.error("[cloud] connection listener failed:", err);
    }
  }
}

function failPending(text: string): void {
  const all = [...pendingRequests.values()];
  pendingRequests.clear();
  for (const entry of all) {
    clearTimeout(entry.timer);
    entry.reject(new Error(text));
  }
}

function disarmReconnect(): void {
  if (reconnectTimer !== null) clearTimeout(reconnectTimer);
  reconnectTimer = null;
}

function sendFrame(ws: WebSocket, frame: CloudFrame): void {
  ws.send(JSON.stringify(frame));
}

function createSocket(url: string): WebSocket {
  const Ctor = socketConstructor ?? (globalThis.WebSocket as CloudSocketConstructor | undefined);
  if (!Ctor) throw new Error("no WebSocket");
  return new Ctor(url);
}

function settleConnect(attempt: ConnectAttempt, err: Error | null): void {
  if (pendingConnect !== attempt) return;
  pendingConnect = null;
  if (err) attempt.reject(err);
  else attempt.resolve();
}

/** Opens the session; finishes when it is open. Callers during a connect share that connect. */
export function connect(): Promise<void> {
  if (isOpen(socket)) return Promise.resolve();
  if (pendingConnect) return pendingConnect.promise;
  let resolve!: () => void;
  let reject!: (err: Error) => void;
  const promise = new Promise<void>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  const attempt: ConnectAttempt = { promise, resolve, reject };
  const base = cloudSocketEndpoint();
  if (base === null) {
    reject(new Error("WebSocket connection failed"));
    return promise;
  }
  pendingConnect = attempt;
  // A disconnect stops only the reconnect of the session it closed.
  manualClose = false;
  setState("connecting");
  const url = userId ? `${base}?dariv_user=${encodeURIComponent(userId)}` : base;
  let ws: WebSocket;
  try {
    ws = createSocket(url);
  } catch {
    pendingConnect = null;
    setState("disconnected");
    reject(new Error("WebSocket connection failed"));
    return promise;
  }
  socket = ws;
  ws.onopen = () => {
    if (socket !== ws) return;
    attempts = 0;
    state = "connected";
    // The auth frame goes first: the listeners told below drain outboxes onto this session, and
    // the service should know who is asking before the first of those requests.
    const token = getCloudToken();
    if (token) {
      try {
        sendFrame(ws, { type: "auth", token });
      } catch (err) {
        console.error("[cloud] auth frame not sent:", err);
      }
    }
    setState("connected");
    void sendHeartbeat();
    settleConnect(attempt, null);
  };
  ws.onerror = () => {
    if (socket === ws && state === "connecting") settleConnect(attempt, new Error("WebSocket connection failed"));
  };
  ws.onmessage = (event: MessageEvent) => receive(event.data);
  ws.onclose = () => {
    // A close before the open that no error announced still ends the connect.
    settleConnect(attempt, new Error("WebSocket connection failed"));
    handleClose(ws);
  };
  return promise;
}

function receive(data: unknown): void {
  const text = typeof data === "string" ? data : String(data);
  let frame: unknown;
  try {
    frame = JSON.parse(text);
  } catch {
    console.error("[cloud] Invalid JSON from server:", text);
    return;
  }
  if (isRecord(frame)) dispatchFrame(frame);
}

function handleClose(ws: WebSocket): void {
  if (socket !== ws) return;
  const wasConnected = state === "connected";
  socket = null;
  setState("disconnected");
  failPending("WebSocket closed");
  if (manualClose) {
    manualClose = false;
    return;
  }
  // A first connect that fails is not retried by itself: the next request connects again.
  if (!wasConnected && attempts === 0) return;
  scheduleReconnect();
}

/** Arms the one reconnect timer, unless one is armed already. */
export function scheduleReconnect(): void {
  if (reconnectTimer !== null) return;
  setState("reconnecting");
  const delay = reconnectDelay(attempts);
  attempts += 1;
  reconnectTimer = setTimeout(() => {
    reconnectTimer = null;
    // A failed attempt closes, and the close arms the next timer (attempts is above 0 now).
    connect().catch(() => undefined);
  }, delay);
}

/** The pause before reconnect attempt `attemptsSoFar` + 1: 1, 2, 4, 8, 16, then 30 s, each ±25 %. */
export function reconnectDelay(attemptsSoFar: number): number {
  const base = Math.min(MAX_DELAY_MS, 1000 * 2 ** attemptsSoFar);
  return Math.round(base * (0.75 + Math.random() * 0.5));
}

/** Closes the session for good: no reconnect, every pending request fails "Disconnected". */
export function disconnect(): void {
  manualClose = true;
  disarmReconnect();
  const ws = socket;
  socket = null;
  if (ws) {
    ws.onclose = null;
    ws.onopen = null;
    ws.onmessage = null;
    // Kept as a no-op: a socket closed while connecting still reports an error.
    ws.onerror = () => undefined;
    try {
      ws.close();
    } catch {
      // Already closing.
    }
  }
  const attempt = pendingConnect;
  pendingConnect = null;
  attempt?.reject(new Error("Disconnected"));
  setState("disconnected");
  failPending("Disconnected");
}

/** Closes the current socket; the ordinary close handling reconnects. */
export function forceReconnect(): void {
  try {
    socket?.close();
  } catch {
    // A socket that cannot be closed is gone already.
  }
}

export function getConnectionState(): CloudConnectionState {
  return state;
}

/** Tells `listener` every change of the state; the answer removes it. */
export function onConnectionChange(listener: ConnectionListener): () => void {
  const own: ConnectionListener = (next) => listener(next);
  connectionListeners.add(own);
  return () => connectionListeners.delete(own);
}

/** Hands pushed frames of `type` to `handler`; the answer removes it. */
export function onPush(type: string, handler: PushHandler): () => void {
  const own: PushHandler = (frame) => handler(frame);
  let set = pushHandlers.get(type);
  if (!set) pushHandlers.set(type, (set = new Set()));
  set.add(own);
  return () => {
    set.delete(own);
    if (set.size === 0 && pushHandlers.get(type) === set) pushHandlers.delete(type);
  };
}

/** Remembers the cloud user for the next session's address and heartbeat; sends nothing. */
export function setWsDarivUserId(id: string | null): void {
  userId = id ? id : null;
}

/** Where the heartbeat's account count comes from (the account store sets it). */
export function setCloudAccountCountReader(reader: () => number): void {
  accountCount = reader;
}

/**
 * Sends a request and waits for its answer frame. A session that is down is connected first (for
 * up to 6 s); an "error" answer fails with its `message`, carrying the frame.
 */
export async function request(
  type: string,
  payload: Record<string, unknown> = {},
  timeoutMs: number = DEFAULT_TIMEOUT_MS,
): Promise<CloudFrame> {
  if (!isOpen(socket)) {
    try {
      await ensureConnected(ENSURE_TIMEOUT_MS);
    } catch {
      throw new Error("WebSocket not connected");
    }
  }
  const ws = socket;
  if (!isOpen(ws)) throw new Error("WebSocket not connected");
  requestCounter += 1;
  const id = `req_${requestCounter}`;
  const frame: CloudFrame = { type, request_id: id };
  for (const [key, value] of Object.entries(payload)) if (key !== "type" && key !== "request_id") frame[key] = value;
  return new Promise<CloudFrame>((resolve, reject) => {
    const timer = setTimeout(() => {
      pendingRequests.delete(id);
      reject(new Error(`Request timeout: ${type}`));
    }, timeoutMs);
    pendingRequests.set(id, { resolve, reject, timer });
    try {
      sendFrame(ws, frame);
    } catch (err) {
      clearTimeout(timer);
      pendingRequests.delete(id);
      reject(err instanceof Error ? err : new Error(String(err)));
    }
  });
}

/**
 * Routes one frame from the service: the answer of a pending request, else a push for the handlers
 * of its type (an answer whose request timed out lands here too and, without handlers, is dropped).
 */
export function dispatchFrame(frame: CloudFrame): void {
  const id = typeof frame.request_id === "string" ? frame.request_id : null;
  const entry = id !== null ? pendingRequests.get(id) : undefined;
  if (id !== null && entry) {
    pendingRequests.delete(id);
    clearTimeout(entry.timer);
    if (frame.type === "error") entry.reject(new CloudRequestError(String(frame.message ?? ""), frame));
    else entry.resolve(frame);
    return;
  }
  if (typeof frame.type !== "string") return;
  const handlers = pushHandlers.get(frame.type);
  if (!handlers) return;
  for (const handler of [...handlers]) {
    try {
      handler(frame);
    } catch (err) {
      console.error(`[cloud] ${frame.type} handler failed:`, err);
    }
  }
}

/**
 * Finishes when the session is open, connecting at once (a waiting reconnect is cancelled and its
 * growth reset); fails "reconnect timed out" after `timeoutMs`.
 */
export function ensureConnected(timeoutMs: number = ENSURE_TIMEOUT_MS): Promise<void> {
  if (isOpen(socket)) return Promise.resolve();
  if (reconnectTimer !== null) {
    disarmReconnect();
    attempts = 0;
  }
  connect().catch(() => undefined);
  const start = Date.now();
  return new Promise<void>((resolve, reject) => {
    const check = () => {
      if (isOpen(socket)) resolve();
      else if (Date.now() >= start + timeoutMs) reject(new Error("reconnect timed out"));
      else setTimeout(check, ENSURE_POLL_MS);
    };
    setTimeout(check, ENSURE_POLL_MS);
  });
}

/** The service's names for the operating system, from the host's description of it. */
export function cloudOsDescription(info: { platform: string; version: string }): string {
  switch (info.platform) {
    case "windows": {
      const build = Number(info.version.split(".")[2]);
      return Number.isFinite(build) && build >= 22_000 ? "Windows 11" : "Windows 10";
    }
    case "macos":
      return `macOS ${info.version}`;
    case "linux":
      return "Linux";
    default:
      return info.platform;
  }
}

/** The web view's engine version: after "Edg/", else after "Chrome/", else the empty text. */
export function webviewVersion(userAgent: string): string {
  return /Edg\/([\d.]+)/.exec(userAgent)?.[1] ?? /Chrome\/([\d.]+)/.exec(userAgent)?.[1] ?? "";
}

const browserNavigator = (): Navigator | null => (typeof navigator === "undefined" ? null : navigator);

/** Once after each open, when a user is known: what the service shows of this installation. */
export async function sendHeartbeat(): Promise<void> {
  try {
    const ws = socket;
    const id = userId;
    if (!isOpen(ws) || !id) return;
    const [app, count, os] = await Promise.allSettled([
      getAppInfo(),
      Promise.resolve().then(() => accountCount()),
      getOsInfo(),
    ]);
    if (socket !== ws || !isOpen(ws)) return;
    const nav = browserNavigator();
    const system =
      os.status === "fulfilled"
        ? { platform: cloudOsDescription(os.value), version: os.value.version, arch: os.value.arch }
        : { platform: nav?.platform ?? "", version: "", arch: "" };
    sendFrame(ws, {
      type: "heartbeat",
      dariv_user_id: id,
      app_version: app.status === "fulfilled" ? app.value.version : null,
      account_count: count.status === "fulfilled" && Number.isFinite(count.value) ? count.value : 0,
      os_platform: system.platform,
      os_version: system.version,
      os_arch: system.arch,
      webview_version: webviewVersion(nav?.userAgent ?? ""),
      locale: nav?.language ?? "",
    });
  } catch {
    // The heartbeat is information for the service; the session does not depend on it.
  }
}

/**
 * Aims the session at a test's WebSocket client (null: the page's own) and forgets everything of
 * the previous session, as a fresh page would.
 */
export function resetCloudSocketForTests(ctor: CloudSocketConstructor | null = null): void {
  disconnect();
  manualClose = false;
  attempts = 0;
  requestCounter = 0;
  userId = null;
  pushHandlers.clear();
  connectionListeners.clear();
  state = "disconnected";
  socketConstructor = ctor;
}
