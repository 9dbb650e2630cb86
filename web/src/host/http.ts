import { base64ToBytes, bytesToBase64 } from "./bytes";
import { invokePlugin } from "./invoke";

export interface HostFetchInit {
  method?: string;
  headers?: HeadersInit;
  body?: string | Uint8Array | ArrayBuffer | URLSearchParams | null;
  signal?: AbortSignal;
  /** Milliseconds to wait for the connection. */
  connectTimeout?: number;
  /**
   * How many redirects the host follows (20 when not given). With 0 a redirect is the answer
   * itself, its Location header as the server sent it. A custom Authorization header goes along a
   * followed redirect only to the same scheme, host and port.
   */
  maxRedirections?: number;
  /** Milliseconds the whole transfer may take; no limit when not given. */
  timeout?: number;
  /**
   * Milliseconds without a byte from the server (or to it) after which the transfer ends with
   * "the server sent nothing for N ms"; five minutes when not given.
   */
  idleTimeout?: number;
}

interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: Array<[string, string]>;
}

const NULL_BODY_STATUS = new Set([101, 103, 204, 205, 304]);

async function bodyBytes(body: HostFetchInit["body"]): Promise<Uint8Array | null> {
  if (body == null) return null;
  if (typeof body === "string") return new TextEncoder().encode(body);
  if (body instanceof URLSearchParams) return new TextEncoder().encode(body.toString());
  if (body instanceof ArrayBuffer) return new Uint8Array(body);
  return body;
}

/**
 * An HTTP request made by the host, not the web view: it reaches any http or https address
 * (local model servers, providers without CORS). The answer is a standard Response whose body
 * streams from the host piece by piece, so a large download is never held whole. Aborting the
 * signal cancels the transfer in the host. Rejects with the host's (curl's) error text.
 */
export async function fetch(url: string, init: HostFetchInit = {}): Promise<Response> {
  const { signal } = init;
  if (signal?.aborted) throw abortError();
  const headers = [...new Headers(init.headers).entries()];
  const body = await bodyBytes(init.body);
  const rid = await invokePlugin<number>("http", "fetch", {
    method: (init.method ?? "GET").toUpperCase(),
    url,
    headers,
    body: body ? bytesToBase64(body) : null,
    connectTimeout: init.connectTimeout ?? null,
    ...(init.maxRedirections === undefined ? {} : { maxRedirections: init.maxRedirections }),
    ...(init.timeout === undefined ? {} : { timeout: init.timeout }),
    ...(init.idleTimeout === undefined ? {} : { idleTimeout: init.idleTimeout }),
  });
  const cancel = () => {
    // The transfer may have ended already; then there is nothing to cancel.
    invokePlugin("http", "fetch_cancel", { rid }).catch(() => undefined);
  };
  signal?.addEventListener("abort", cancel, { once: true });
  let head: ResponseHead;
  try {
    head = await invokePlugin<ResponseHead>("http", "fetch_send", { rid });
  } catch (e) {
    signal?.removeEventListener("abort", cancel);
    if (signal?.aborted) throw abortError();
    throw e;
  }
  const stream = new ReadableStream<Uint8Array>({
    async pull(controller) {
      try {
        const piece = await invokePlugin<{ data: string } | null>("http", "fetch_read_body", { rid });
        if (piece === null) {
          signal?.removeEventListener("abort", cancel);
          controller.close();
        } else {
          controller.enqueue(base64ToBytes(piece.data));
        }
      } catch (e) {
        signal?.removeEventListener("abort", cancel);
        controller.error(signal?.aborted ? abortError() : e);
      }
    },
    cancel() {
      signal?.removeEventListener("abort", cancel);
      cancel();
    },
  });
  const noBody = NULL_BODY_STATUS.has(head.status) || (init.method ?? "GET").toUpperCase() === "HEAD";
  if (noBody) cancel();
  const response = new Response(noBody ? null : stream, {
    status: head.status,
    statusText: head.statusText,
    headers: head.headers,
  });
  Object.defineProperty(response, "url", { value: head.url });
  return response;
}

function abortError(): DOMException {
  return new DOMException("The request was aborted", "AbortError");
}
