/**
 * One message body of the earlier thread view and of pop-out windows: sanitised mail in a frame
 * that cannot run script, with remote content held back until the reader releases it.
 */
import { ImageOff } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { startedInBackground } from "../core/backgroundWork";
import type { DbAttachment } from "../core/data/attachments";
import { addAllowlistedSender } from "../core/data/imageAllowlist";
import { openUrl } from "../host/opener";
import { useT } from "../locales";
import { useUiStore } from "../stores/uiStore";
import { hasHeldBackElement, holdBackRemoteContent, serializeFragment } from "./sanitize/remoteContent";
import { escapeHtml } from "./sanitize/escapeHtml";
import { sanitizeMailFragment } from "./sanitize/sanitizeHtml";

export interface MessageBodyProps {
  /** The stored `body_html`. */
  html?: string | null;
  /** The stored `body_text`, shown when there is no HTML. */
  text?: string | null;
  blockImages?: boolean;
  senderAddress?: string | null;
  accountId?: string | null;
  senderAllowlisted?: boolean;
  /** The local message id, for inline attachments. */
  messageId?: string | null;
  /** The message's attachment rows that carry a `content_id`. */
  inlineAttachments?: readonly DbAttachment[];
}

const FONT_STACK = `system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif`;

/** The frame's own policy: even markup that slipped past everything else loads and runs nothing. */
export function frameContentPolicy(remoteAllowed: boolean): string {
  return `default-src 'none'; img-src data: blob:${remoteAllowed ? " http: https:" : ""}; style-src 'unsafe-inline'; font-src data:`;
}

/** The whole document written into the frame. */
export function frameDocument(content: string, options: { dark: boolean; isHtml: boolean; remoteAllowed: boolean }): string {
  const darkText = options.dark && !options.isHtml;
  const style = [
    `body { margin: 0; padding: 16px; font-family: ${FONT_STACK}; font-size: 14px; line-height: 1.6;`,
    ` color: ${darkText ? "#e5e7eb" : "#1f2937"}; background: ${options.dark && options.isHtml ? "#f8f9fa" : "transparent"};`,
    ` word-wrap: break-word; overflow-wrap: break-word; overflow: hidden; }`,
    `img { max-width: 100%; height: auto; }`,
    `a { color: ${darkText ? "#60a5fa" : "#3b82f6"}; }`,
    `blockquote { border-left: 3px solid ${darkText ? "#4b5563" : "#d1d5db"}; margin: 8px 0; padding: 4px 12px; color: ${darkText ? "#9ca3af" : "#6b7280"}; }`,
    `pre { overflow-x: auto; }`,
    `table { max-width: 100%; }`,
  ].join("");
  const policy = escapeHtml(frameContentPolicy(options.remoteAllowed));
  return `<!DOCTYPE html><html><head><meta http-equiv="Content-Security-Policy" content="${policy}"><style>${style}</style></head><body>${content}</body></html>`;
}

const CID_REFERENCE = /\bcid:([^"'\s)]+)/gi;

/** Every `cid:` reference with an entry in the map, in attributes and style elements, as its data URL. */
function replaceInlineReferences(root: DocumentFragment, inline: ReadonlyMap<string, string>): void {
  const swap = (value: string) => value.replace(CID_REFERENCE, (whole, id: string) => inline.get(id) ?? whole);
  const visit = (parent: ParentNode) => {
    for (const element of Array.from(parent.querySelectorAll("*"))) {
      for (const attribute of Array.from(element.attributes)) {
        if (/cid:/i.test(attribute.value)) attribute.value = swap(attribute.value);
      }
      if (element.localName === "style" && /cid:/i.test(element.textContent ?? "")) element.textContent = swap(element.textContent ?? "");
      if (element.localName === "template") visit((element as HTMLTemplateElement).content);
    }
  };
  visit(root);
}

/** Links leave for the system's handler; nothing else may navigate. */
const OPENABLE = /^(https?|mailto|tel):/i;

function resolved(address: string): string {
  try {
    return new URL(address).href;
  } catch {
    return address;
  }
}

function linkTarget(target: EventTarget | null): Element | null {
  const node = target as Node | null;
  const element = node && node.nodeType === 1 ? (node as Element) : (node?.parentElement ?? null);
  return element?.closest("a") ?? null;
}

function isDarkDisplay(theme: string): boolean {
  if (theme === "dark") return true;
  return theme === "system" && typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches;
}

/** Inline images of the message as data URLs by content id; empty until (and unless) one arrives. */
function useInlineImageUrls(accountId: string | null | undefined, messageId: string | null | undefined, attachments: readonly DbAttachment[] | undefined): ReadonlyMap<string, string> {
  const [urls, setUrls] = useState<ReadonlyMap<string, string>>(() => new Map());
  const wanted = (attachments ?? []).filter((a) => a.content_id && a.gmail_attachment_id);
  // A caller may hand an equal list anew on every render; only a different one restarts the work.
  const wantedKey = wanted.map((a) => `${a.content_id}\u0000${a.gmail_attachment_id}\u0000${a.mime_type ?? ""}`).join("\u0001");
  const wantedRef = useRef(wanted);
  wantedRef.current = wanted;
  useEffect(() => {
    const wanted = wantedRef.current;
    if (!accountId || !messageId || wanted.length === 0) return;
    let current = true;
    startedInBackground(
      (async () => {
        try {
          const { getEmailProvider } = await import("../services/emailProviders");
          const provider = await getEmailProvider(accountId);
          const fetched = await Promise.all(
            wanted.map(async (a) => {
              try {
                const { data } = await provider.fetchAttachment(messageId, a.gmail_attachment_id!);
                const base64 = data.replace(/-/g, "+").replace(/_/g, "/");
                return [a.content_id!, `data:${a.mime_type || "image/png"};base64,${base64}`] as const;
              } catch {
                return null;
              }
            }),
          );
          const found = fetched.filter((entry) => entry !== null);
          if (current && found.length > 0) setUrls(new Map(found));
        } catch {
          // An inline image that cannot be had stays a broken image; the body shows regardless.
        }
      })(),
    );
    return () => {
      current = false;
    };
  }, [accountId, messageId, wantedKey]);
  return urls;
}

export function MessageBody({
  html,
  text,
  blockImages = false,
  senderAddress,
  accountId,
  senderAllowlisted = false,
  messageId,
  inlineAttachments,
}: MessageBodyProps) {
  const t = useT();
  const theme = useUiStore((s) => s.theme);
  const dark = isDarkDisplay(theme);
  const [released, setReleased] = useState(false);
  const gateActive = blockImages && !senderAllowlisted && !released;
  const inline = useInlineImageUrls(accountId, messageId, inlineAttachments);
  const isHtml = !!html;

  const { content, notice } = useMemo(() => {
    if (!html) return { content: `<pre style="white-space: pre-wrap; font-family: inherit;">${escapeHtml(text ?? "")}</pre>`, notice: false };
    // Sanitised once into nodes; the gate and the inline images work on those, serialised once.
    const fragment = sanitizeMailFragment(html);
    const heldBack = gateActive ? holdBackRemoteContent(fragment) : 0;
    if (inline.size > 0) replaceInlineReferences(fragment, inline);
    return { content: serializeFragment(fragment), notice: heldBack > 0 && hasHeldBackElement(fragment) };
  }, [html, text, gateActive, inline]);

  const frameRef = useRef<HTMLIFrameElement>(null);
  useEffect(() => {
    const frame = frameRef.current;
    const doc = frame?.contentDocument;
    if (!frame || !doc) return;
    doc.open();
    doc.write(frameDocument(content, { dark, isHtml, remoteAllowed: !gateActive }));
    doc.close();

    let pending = 0;
    const measure = () => {
      pending = 0;
      const height = doc.body?.scrollHeight ?? 0;
      if (height > 0) frame.style.height = `${height}px`;
    };
    measure();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => {
      if (pending) cancelAnimationFrame(pending);
      pending = requestAnimationFrame(measure);
    }) : null;
    if (doc.body) observer?.observe(doc.body);

    const onClick = (event: MouseEvent) => {
      const anchor = linkTarget(event.target);
      if (!anchor) return;
      // The frame may navigate itself under its sandbox; it never does, whatever the address.
      event.preventDefault();
      const raw = (anchor.getAttribute("href") ?? anchor.getAttributeNS("http://www.w3.org/1999/xlink", "href") ?? "").trim();
      if (!OPENABLE.test(raw)) return;
      openUrl(resolved(raw)).catch((error: unknown) => console.error("Failed to open link:", error));
    };
    const onAuxClick = (event: MouseEvent) => {
      if (linkTarget(event.target)) event.preventDefault();
    };
    doc.addEventListener("click", onClick);
    doc.addEventListener("auxclick", onAuxClick);
    return () => {
      doc.removeEventListener("click", onClick);
      doc.removeEventListener("auxclick", onAuxClick);
      observer?.disconnect();
      if (pending) cancelAnimationFrame(pending);
    };
  }, [content, dark, isHtml, gateActive]);

  const allowSender = () => {
    if (!senderAddress || !accountId) return;
    addAllowlistedSender(accountId, senderAddress).then(
      () => setReleased(true),
      (error: unknown) => console.error("Failed to allow-list sender:", error),
    );
  };

  return (
    <div className="message-body">
      {gateActive && isHtml && notice && (
        <div
          role="status"
          className="message-body-notice"
          style={{ display: "flex", alignItems: "center", gap: 8, flexWrap: "wrap", padding: "6px 12px", fontSize: "0.75rem", borderRadius: "0.375rem", marginBottom: 8, background: "var(--color-bg-secondary, rgba(127,127,127,0.12))" }}
        >
          <ImageOff size={14} aria-hidden="true" />
          <span style={{ flex: 1 }}>{t("mB7hQe")}</span>
          <button type="button" onClick={() => setReleased(true)}>
            {t("Lq4tZc")}
          </button>
          {senderAddress && accountId && (
            <button type="button" onClick={allowSender}>
              {t("r2KxVw")}
            </button>
          )}
        </div>
      )}
      <iframe
        // A document keeps every policy it was ever given, so a release needs a new document.
        key={gateActive ? "held-back" : "released"}
        ref={frameRef}
        sandbox="allow-same-origin"
        title={t("Hd8pNs")}
        style={{ width: "100%", border: "none", display: "block", overflow: "hidden", borderRadius: dark && isHtml ? "0.375rem" : undefined }}
      />
    </div>
  );
}
