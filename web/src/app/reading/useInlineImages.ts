/**
 * Inline images of an open message card: each `cid:` attachment is downloaded from the mail
 * provider once per window and kept as an object URL that every card showing it shares; the card
 * gets a map from content id to URL for its body.
 */
import { useEffect, useState } from "react";
import { startedInBackground } from "../../core/backgroundWork";
import { debugLog } from "../../core/debugLog";
import { createSlots } from "../../core/jobs/slots";
import { getEmailProvider, type EmailProvider } from "../../services/emailProviders";
import type { ThreadMessage } from "./useThreadMessages";

interface CacheEntry {
  url: string;
  refCount: number;
}

// One of each per window: the reading pane, a pop-out's cards and the quoted message under a
// reply all share them.
const cache = new Map<string, CacheEntry>();
const inFlight = new Map<string, Promise<string>>();

export const INLINE_IMAGE_SLOTS = 4;
/** The window's four download slots, taken in the order asked. */
const slots = createSlots(INLINE_IMAGE_SLOTS);

function imageKey(accountId: string, messageId: string, providerAttachmentId: string): string {
  return `${accountId}|${messageId}|${providerAttachmentId}`;
}

/** The content id as the body's `cid:` references name it: one pair of angle brackets removed. */
export function bareContentId(contentId: string): string {
  return contentId.replace(/^</, "").replace(/>$/, "");
}

function decodeBase64(data: string): Uint8Array<ArrayBuffer> {
  const raw = atob(data.replace(/-/g, "+").replace(/_/g, "/"));
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i += 1) out[i] = raw.charCodeAt(i);
  return out;
}

function download(provider: EmailProvider, messageId: string, providerAttachmentId: string, mimeType: string | null) {
  return slots.run(async () => {
    const { data } = await provider.fetchAttachment(messageId, providerAttachmentId);
    const blob = new Blob([decodeBase64(data)], { type: mimeType || "application/octet-stream" });
    return URL.createObjectURL(blob);
  });
}

/** Takes one reference on the key's entry, creating it with `url`; answers the URL to show. */
function retain(key: string, url: string): string {
  const entry = cache.get(key);
  if (entry) {
    entry.refCount += 1;
    // Another card cached the same image while this download ran: this copy is not needed.
    if (entry.url !== url) URL.revokeObjectURL(url);
    return entry.url;
  }
  cache.set(key, { url, refCount: 1 });
  return url;
}

function release(key: string): void {
  const entry = cache.get(key);
  if (!entry) return;
  entry.refCount -= 1;
  if (entry.refCount <= 0) {
    cache.delete(key);
    URL.revokeObjectURL(entry.url);
  }
}

/** The window's cached images, for tests and diagnostics: key → reference count. */
export function inlineImageCacheSnapshot(): ReadonlyMap<string, number> {
  return new Map([...cache].map(([key, entry]) => [key, entry.refCount]));
}

const EMPTY: ReadonlyMap<string, string> = new Map();

/**
 * content id → object URL for the message's inline attachments. Pass no account while the card is
 * collapsed: nothing is downloaded then.
 */
export function useInlineImages(accountId: string | null | undefined, message: ThreadMessage | null | undefined): ReadonlyMap<string, string> {
  const [images, setImages] = useState<ReadonlyMap<string, string>>(EMPTY);
  const messageId = message?.id ?? null;
  const inline = (message?.attachments ?? []).filter((a) => a.isInline && a.contentId);
  const signature = inline.map((a) => `${a.providerAttachmentId ?? ""}:${a.contentId ?? ""}`).join("|");

  useEffect(() => {
    setImages(EMPTY);
    if (!accountId || !messageId || inline.length === 0) return;
    let superseded = false;
    const taken: string[] = [];

    const run = async () => {
      try {
        const provider = await getEmailProvider(accountId);
        const pairs = await Promise.all(
          inline.map(async (attachment): Promise<[string, string] | null> => {
            const providerId = attachment.providerAttachmentId;
            if (!providerId) return null;
            const cid = bareContentId(attachment.contentId ?? "");
            const key = imageKey(accountId, messageId, providerId);
            const cached = cache.get(key);
            if (cached) {
              cached.refCount += 1;
              taken.push(key);
              return [cid, cached.url];
            }
            let pending = inFlight.get(key);
            if (!pending) {
              pending = download(provider, messageId, providerId, attachment.mimeType);
              inFlight.set(key, pending);
              const forget = () => {
                if (inFlight.get(key) === pending) inFlight.delete(key);
              };
              pending.then(forget, forget);
            }
            let url: string;
            try {
              url = await pending;
            } catch (e) {
              debugLog.push("error", "Inline image fetch failed", { name: attachment.name, error: String(e) });
              return null;
            }
            const shown = retain(key, url);
            taken.push(key);
            return [cid, shown];
          }),
        );
        if (superseded) return;
        const found = pairs.filter((p): p is [string, string] => p !== null);
        setImages(new Map(found));
        if (found.length > 0) {
          debugLog.push("attachment", "Resolved inline images", { count: found.length, cids: found.map(([cid]) => cid) });
        }
      } catch (e) {
        debugLog.push("error", "Inline image batch failed", { error: String(e) });
      } finally {
        // A run that lost its card gives back what it took, whenever its downloads end.
        if (superseded) for (const key of taken.splice(0)) release(key);
      }
    };
    startedInBackground(run());

    return () => {
      superseded = true;
      for (const key of taken.splice(0)) release(key);
    };
    // `signature` stands for the inline attachments: a new array with the same ones is no change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [accountId, messageId, signature]);

  return images;
}
