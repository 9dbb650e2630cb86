/**
 * The Gmail REST client of one account. It holds the account's tokens in memory and refreshes the
 * access token itself, straight with Google's token endpoint, shortly before it runs out; every
 * Gmail call of the program (sync, provider, out-of-office, calendar) goes through one of these.
 *
 * Failures keep one text form, "Gmail API error: " + status + " " + body, because callers sort
 * them by searching that text (an expired history id, a vanished thread, missing consent).
 */
import { getDb } from "../../core/db/database";
import { replaceableClock, unixSeconds } from "../../core/clock";
import { encryptValue } from "../../core/settings/crypto";
import { gmailBase, googleOrigins, googleTokenEndpoint } from "./googleConfig";

export interface TokenInfo {
  accessToken: string;
  refreshToken: string;
  /** Unix seconds; 0 forces a refresh before the first request. */
  expiresAt: number;
}

export interface GmailLabelColor {
  backgroundColor: string;
  textColor: string;
}

/** A label as the Gmail service answers it. */
export interface GmailLabel {
  id: string;
  name: string;
  type: string;
  color?: GmailLabelColor;
  messagesTotal?: number;
  messagesUnread?: number;
}

/** The fields of a label to change; a field left out stays as it is, a null colour removes it. */
export interface GmailLabelChanges {
  name?: string;
  color?: GmailLabelColor | null;
}

export interface GmailHeader {
  name: string;
  value: string;
}

export interface GmailPart {
  partId?: string;
  mimeType: string;
  filename: string;
  headers?: GmailHeader[];
  body?: { data?: string; attachmentId?: string; size?: number };
  parts?: GmailPart[];
}

export interface GmailMessage {
  id: string;
  threadId: string;
  labelIds?: string[];
  snippet?: string;
  internalDate?: string;
  sizeEstimate?: number;
  historyId?: string;
  payload?: GmailPart;
  raw?: string;
}

export interface GmailThread {
  id: string;
  historyId?: string;
  messages?: GmailMessage[];
}

export interface ThreadListOptions {
  labelIds?: readonly string[];
  maxResults?: number;
  pageToken?: string;
  q?: string;
}

export interface ThreadList {
  threads?: Array<{ id: string; snippet?: string; historyId?: string }>;
  nextPageToken?: string;
  resultSizeEstimate?: number;
}

interface HistoryItem {
  message: { id: string; threadId: string; labelIds?: string[] };
  labelIds?: string[];
}

export interface HistoryRecord {
  id?: string;
  messagesAdded?: HistoryItem[];
  messagesDeleted?: HistoryItem[];
  labelsAdded?: HistoryItem[];
  labelsRemoved?: HistoryItem[];
}

export interface HistoryPage {
  history?: HistoryRecord[];
  historyId: string;
  nextPageToken?: string;
}

export interface GmailProfile {
  emailAddress: string;
  historyId: string;
  messagesTotal?: number;
  threadsTotal?: number;
}

export interface GmailDraft {
  id: string;
  message: { id: string; threadId: string };
}

export interface GoogleTokenAnswer {
  access_token: string;
  expires_in: number;
  refresh_token?: string;
  [field: string]: unknown;
}

export const DEFAULT_HISTORY_TYPES = ["messageAdded", "messageDeleted", "labelAdded", "labelRemoved"] as const;

const EXPIRY_MARGIN_S = 300;
const RATE_LIMIT_ATTEMPTS = 3;
const RATE_LIMIT_BASE_MS = 1000;

/** Time as the client reads it; tests skip the rate-limit waits and move the token's clock. */
export const gmailClock = replaceableClock();
const nowSeconds = () => unixSeconds(gmailClock.now());

const path = (id: string) => encodeURIComponent(id);

async function apiError(response: Response): Promise<Error> {
  return new Error(`Gmail API error: ${response.status} ${await response.text()}`);
}

/** The form body in the order given; fields whose value is empty are left out. */
function form(fields: ReadonlyArray<readonly [string, string | null | undefined]>): string {
  const body = new URLSearchParams();
  for (const [key, value] of fields) if (value) body.append(key, value);
  return body.toString();
}

/** Trades a refresh token for a new access token at Google's token endpoint. */
export async function refreshGoogleToken(refreshToken: string, clientId: string, clientSecret?: string | null): Promise<GoogleTokenAnswer> {
  const response = await fetch(googleTokenEndpoint(), {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: form([
      ["refresh_token", refreshToken],
      ["client_id", clientId],
      ["grant_type", "refresh_token"],
      ["client_secret", clientSecret],
    ]),
  });
  if (!response.ok) throw new Error(`Token refresh failed: ${await response.text()}`);
  return (await response.json()) as GoogleTokenAnswer;
}

export class GmailClient {
  private refreshPromise: Promise<void> | null = null;

  constructor(
    readonly accountId: string,
    readonly clientId: string,
    private tokenInfo: TokenInfo,
    readonly clientSecret?: string | null,
  ) {}

  /** The access token to use now, after a refresh when less than the margin is left. */
  async getValidToken(): Promise<string> {
    if (this.tokenInfo.expiresAt - nowSeconds() < EXPIRY_MARGIN_S) await this.sharedRefresh();
    return this.tokenInfo.accessToken;
  }

  // One refresh per client: everyone who needs a new token waits for the same one, and a failed
  // refresh leaves the slot free for the next caller to try again.
  private sharedRefresh(): Promise<void> {
    this.refreshPromise ??= this.refreshToken().finally(() => {
      this.refreshPromise = null;
    });
    return this.refreshPromise;
  }

  async refreshToken(): Promise<void> {
    const answer = await refreshGoogleToken(this.tokenInfo.refreshToken, this.clientId, this.clientSecret);
    const expiresAt = nowSeconds() + Number(answer.expires_in);
    // Google may hand out a new refresh token; the one the account signed in with stays valid
    // and is the one stored, so memory and row never disagree.
    this.tokenInfo = { accessToken: answer.access_token, refreshToken: this.tokenInfo.refreshToken, expiresAt };
    const db = await getDb();
    await db.execute("UPDATE accounts SET access_token = $1, token_expires_at = $2, updated_at = unixepoch() WHERE id = $3", [
      await encryptValue(answer.access_token),
      expiresAt,
      this.accountId,
    ]);
  }

  /** One request, repeated after a 429 (at most three attempts); everything else is answered as it came. */
  async fetchWithRetry(url: string, init: RequestInit): Promise<Response> {
    let response!: Response;
    for (let attempt = 0; attempt < RATE_LIMIT_ATTEMPTS; attempt++) {
      response = await fetch(url, init);
      if (response.status !== 429 || attempt === RATE_LIMIT_ATTEMPTS - 1) return response;
      const retryAfter = response.headers.get("Retry-After");
      let waitMs = RATE_LIMIT_BASE_MS * 2 ** attempt;
      if (retryAfter !== null) {
        const seconds = /^\d+/.exec(retryAfter.trim());
        waitMs = seconds ? Number(seconds[0]) * 1000 : 0;
      }
      // The body of a refused attempt is never read; free it before waiting.
      await response.body?.cancel().catch(() => undefined);
      if (waitMs > 0) await gmailClock.sleep(waitMs);
    }
    return response;
  }

  private address(pathOrUrl: string): string {
    if (!pathOrUrl.startsWith("http")) return `${gmailBase()}/users/me${pathOrUrl}`;
    let origin: string;
    try {
      origin = new URL(pathOrUrl).origin;
    } catch {
      origin = "";
    }
    // The account's bearer token is for Google alone: an address elsewhere is refused unsent.
    if (!googleOrigins().has(origin)) throw new Error(`Refusing to send the Google token to ${origin || pathOrUrl}`);
    return pathOrUrl;
  }

  /** An authorised request; a 401 costs one shared refresh and one repeat. */
  async request<T = unknown>(pathOrUrl: string, init: RequestInit = {}): Promise<T> {
    const url = this.address(pathOrUrl);
    const send = async () =>
      this.fetchWithRetry(url, {
        ...init,
        headers: {
          Authorization: `Bearer ${await this.getValidToken()}`,
          "Content-Type": "application/json",
          ...(init.headers as Record<string, string> | undefined),
        },
      });
    let response = await send();
    if (response.status === 401) {
      await response.body?.cancel().catch(() => undefined);
      await this.sharedRefresh();
      response = await send();
    }
    if (!response.ok) throw await apiError(response);
    if (response.status === 204) return undefined as T;
    return (await response.json()) as T;
  }

  private json(method: string, body: unknown): RequestInit {
    return { method, body: JSON.stringify(body) };
  }

  // Deletes of labels and threads go out once, with the bearer token only.
  private async bareDelete(path: string): Promise<void> {
    const response = await fetch(`${gmailBase()}/users/me${path}`, {
      method: "DELETE",
      headers: { Authorization: `Bearer ${await this.getValidToken()}` },
    });
    if (!response.ok) throw await apiError(response);
    await response.body?.cancel().catch(() => undefined);
  }

  getVacation(): Promise<Record<string, unknown>> {
    return this.request("/settings/vacation");
  }

  updateVacation(settings: Record<string, unknown>): Promise<Record<string, unknown>> {
    return this.request("/settings/vacation", this.json("PUT", settings));
  }

  getProfile(): Promise<GmailProfile> {
    return this.request("/profile");
  }

  listLabels(): Promise<{ labels: GmailLabel[] }> {
    return this.request("/labels");
  }

  listThreads(options: ThreadListOptions = {}): Promise<ThreadList> {
    const keys: string[] = [];
    if (options.labelIds) keys.push(`labelIds=${options.labelIds.map(encodeURIComponent).join(",")}`);
    if (options.maxResults) keys.push(`maxResults=${options.maxResults}`);
    if (options.pageToken) keys.push(`pageToken=${encodeURIComponent(options.pageToken)}`);
    if (options.q) keys.push(`q=${encodeURIComponent(options.q)}`);
    return this.request(`/threads${keys.length > 0 ? `?${keys.join("&")}` : ""}`);
  }

  getThread(threadId: string, format = "full"): Promise<GmailThread> {
    return this.request(`/threads/${path(threadId)}?format=${encodeURIComponent(format)}`);
  }

  getMessage(messageId: string, format = "full"): Promise<GmailMessage> {
    return this.request(`/messages/${path(messageId)}?format=${encodeURIComponent(format)}`);
  }

  modifyThread(threadId: string, addLabelIds?: readonly string[] | null, removeLabelIds?: readonly string[] | null): Promise<GmailThread> {
    const body: Record<string, unknown> = {};
    if (addLabelIds) body.addLabelIds = addLabelIds;
    if (removeLabelIds) body.removeLabelIds = removeLabelIds;
    return this.request(`/threads/${path(threadId)}/modify`, this.json("POST", body));
  }

  getHistory(startHistoryId: string, historyTypes: readonly string[] | null = DEFAULT_HISTORY_TYPES, pageToken?: string | null): Promise<HistoryPage> {
    const keys = [`startHistoryId=${encodeURIComponent(startHistoryId)}`];
    for (const type of historyTypes ?? DEFAULT_HISTORY_TYPES) keys.push(`historyTypes=${encodeURIComponent(type)}`);
    if (pageToken) keys.push(`pageToken=${encodeURIComponent(pageToken)}`);
    return this.request(`/history?${keys.join("&")}`);
  }

  createLabel(name: string, color?: GmailLabelColor | null): Promise<GmailLabel> {
    return this.request(
      "/labels",
      this.json("POST", { name, labelListVisibility: "labelShow", messageListVisibility: "show", ...(color ? { color } : {}) }),
    );
  }

  updateLabel(labelId: string, changes: GmailLabelChanges): Promise<GmailLabel> {
    const body: Record<string, unknown> = {};
    if (changes.name !== undefined) body.name = changes.name;
    if (changes.color !== undefined) body.color = changes.color;
    return this.request(`/labels/${path(labelId)}`, this.json("PATCH", body));
  }

  deleteLabel(labelId: string): Promise<void> {
    return this.bareDelete(`/labels/${path(labelId)}`);
  }

  deleteThread(threadId: string): Promise<void> {
    return this.bareDelete(`/threads/${path(threadId)}`);
  }

  sendMessage(raw: string, threadId?: string | null): Promise<GmailMessage> {
    return this.request("/messages/send", this.json("POST", { raw, ...(threadId ? { threadId } : {}) }));
  }

  getAttachment(messageId: string, attachmentId: string): Promise<{ data: string; size: number }> {
    return this.request(`/messages/${path(messageId)}/attachments/${path(attachmentId)}`);
  }

  createDraft(raw: string, threadId?: string | null): Promise<GmailDraft> {
    return this.request("/drafts", this.json("POST", { message: { raw, ...(threadId ? { threadId } : {}) } }));
  }

  updateDraft(draftId: string, raw: string, threadId?: string | null): Promise<GmailDraft> {
    return this.request(`/drafts/${path(draftId)}`, this.json("PUT", { message: { raw, ...(threadId ? { threadId } : {}) } }));
  }

  async deleteDraft(draftId: string): Promise<void> {
    await this.request(`/drafts/${path(draftId)}`, { method: "DELETE" });
  }

  async listDrafts(): Promise<GmailDraft[]> {
    const answer = await this.request<{ drafts?: GmailDraft[] }>("/drafts?maxResults=500");
    return answer.drafts ?? [];
  }
}
