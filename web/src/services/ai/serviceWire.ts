/**
 * One JSON POST to a language-model service, failing in the text forms the services' own client
 * libraries use, since the feature layer classifies failures by their text: "<status> <message>"
 * for an HTTP failure, "Connection error." and "Request timed out." for the transport, and Google's
 * "Error fetching from <url>: [<status> <statusText>] <message>".
 */

export type Fetcher = (url: string, init: { method: string; headers: Record<string, string>; body: string; signal?: AbortSignal }) => Promise<Response>;

/** The page's own fetch, looked up at each call (tests and the Qt view may replace it). */
export const pageFetch: Fetcher = (url, init) => globalThis.fetch(url, init);

/** The failure of one service call; `status` is set when the service answered. */
export class ServiceCallError extends Error {
  readonly status: number | undefined;

  constructor(message: string, status?: number) {
    super(message);
    this.name = "ServiceCallError";
    this.status = status;
  }
}

export type ErrorForm = "openai" | "google";

export interface PostOptions {
  form: ErrorForm;
  /** Milliseconds for the whole call; none when not given. */
  timeoutMs?: number;
}

/** The client libraries' own default time limit of one request. */
export const LIBRARY_TIMEOUT_MS = 600_000;

function serviceMessage(text: string): string | null {
  try {
    const parsed = JSON.parse(text) as { error?: { message?: unknown } | string; message?: unknown };
    if (typeof parsed.error === "string") return parsed.error;
    if (parsed.error && typeof parsed.error.message === "string") return parsed.error.message;
    if (typeof parsed.message === "string") return parsed.message;
  } catch {
    // not JSON: the raw text below
  }
  const trimmed = text.trim();
  return trimmed === "" ? null : trimmed.slice(0, 500);
}

export async function postJson(
  fetcher: Fetcher,
  url: string,
  headers: Record<string, string>,
  body: unknown,
  options: PostOptions,
): Promise<unknown> {
  const controller = new AbortController();
  let timedOut = false;
  const timer =
    options.timeoutMs === undefined
      ? undefined
      : setTimeout(() => {
          timedOut = true;
          controller.abort();
        }, options.timeoutMs);
  const transportFailure = (e: unknown): ServiceCallError => {
    if (options.form === "google") return new ServiceCallError(`Error fetching from ${url}: ${e instanceof Error ? e.message : String(e)}`);
    return new ServiceCallError(timedOut ? "Request timed out." : "Connection error.");
  };
  try {
    let response: Response;
    let text: string;
    try {
      response = await fetcher(url, {
        method: "POST",
        headers: { "content-type": "application/json", ...headers },
        body: JSON.stringify(body),
        signal: controller.signal,
      });
      text = await response.text();
    } catch (e) {
      throw transportFailure(e);
    }
    if (!response.ok) {
      const message = serviceMessage(text);
      if (options.form === "google") {
        throw new ServiceCallError(`Error fetching from ${url}: [${response.status} ${response.statusText}] ${message ?? ""}`.trimEnd(), response.status);
      }
      throw new ServiceCallError(`${response.status} ${message ?? "status code (no body)"}`, response.status);
    }
    try {
      return JSON.parse(text) as unknown;
    } catch {
      throw new ServiceCallError(`${response.status} the service's answer is not JSON`, response.status);
    }
  } finally {
    if (timer !== undefined) clearTimeout(timer);
  }
}
