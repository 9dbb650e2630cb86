/**
 * A page for the hostile corpus: each vector through the card pipeline into a "v2-mail-body"
 * element of this document, and through `MessageBody`'s frame, driven through `window.corpusPage`.
 * Host calls are recorded, never answered; no database is behind them.
 */
import { createRoot, type Root } from "react-dom/client";
import { flushSync } from "react-dom";
import { renderCardBody, handleMailLinkClick } from "../cardBody";
import { setBridgeForTests, type DarivBridge } from "../../../host";
import { MessageBody } from "../../../kit/MessageBody";
import { holdBackRemoteContent, sanitizeMailFragment, sanitizeMailHtml, serializeFragment } from "../../../kit/sanitize/sanitizeHtml";
import type { Vector } from "./hostileCorpus";

const hostCalls: Array<{ name: string; args: unknown }> = [];
const bridge: DarivBridge = {
  invoke(name: string, argsJson: string) {
    hostCalls.push({ name, args: JSON.parse(argsJson) as unknown });
    return Promise.resolve(null);
  },
  onEvent() {},
};
setBridgeForTests(bridge);

let root: Root | null = null;

function mount(): Root {
  if (!root) {
    const container = document.createElement("div");
    container.id = "corpus";
    document.body.appendChild(container);
    root = createRoot(container);
  }
  return root;
}

function render(vectors: Vector[], remoteAllowed: boolean): void {
  flushSync(() =>
    mount().render(
      <>
        {vectors.map((vector) => (
          <section key={`card-${vector.name}-${remoteAllowed}`} data-vector={vector.name}>
            <div
              className="v2-mail-body"
              onClick={handleMailLinkClick}
              onAuxClick={handleMailLinkClick}
              dangerouslySetInnerHTML={{
                __html: renderCardBody({ bodyHtml: vector.html, showQuoted: true, inlineImages: new Map(), dark: false, remoteAllowed }).html,
              }}
            />
            <MessageBody html={vector.html} blockImages={!remoteAllowed} />
          </section>
        ))}
      </>,
    ),
  );
}

declare global {
  interface Window {
    corpusPage: typeof corpusPage;
  }
}

const corpusPage = {
  render,
  clear(): void {
    flushSync(() => mount().render(null));
  },
  /** The sanitised and the gated markup of each vector, as this browser makes them. */
  sanitizeAll(vectors: Vector[]): Array<{ name: string; sanitized: string; gated: string; heldBack: number }> {
    return vectors.map((vector) => {
      const fragment = sanitizeMailFragment(vector.html);
      const heldBack = holdBackRemoteContent(fragment);
      return { name: vector.name, sanitized: sanitizeMailHtml(vector.html), gated: serializeFragment(fragment), heldBack };
    });
  },
  /** Clicks (and middle-clicks) every link of every card and frame. */
  clickAllLinks(): number {
    let clicked = 0;
    const documents: Document[] = [document];
    for (const frame of Array.from(document.querySelectorAll("iframe"))) if (frame.contentDocument) documents.push(frame.contentDocument);
    for (const doc of documents) {
      for (const link of Array.from(doc.querySelectorAll("a, area"))) {
        for (const button of [0, 1]) {
          link.dispatchEvent(new MouseEvent(button === 0 ? "click" : "auxclick", { bubbles: true, cancelable: true, button }));
        }
        clicked++;
      }
    }
    return clicked;
  },
  openerCalls(): string[] {
    return hostCalls.filter((c) => c.name === "plugin:opener|open_url").map((c) => (c.args as { url: string }).url);
  },
  frames(count: number): Promise<void> {
    return new Promise((resolve) => {
      const step = (left: number) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
      step(count);
    });
  },
};

window.corpusPage = corpusPage;
