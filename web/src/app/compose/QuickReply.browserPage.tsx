/**
 * A page for the quick reply's browser tests: the real box with the real editor, its callbacks
 * recorded in `window.quickReplyPage.calls`, its data (notes, AI settings) on the test's host
 * (`window.__host`).
 */
import { flushSync } from "react-dom";
import { activateCatalogue, CatalogueProvider } from "../../locales";
import "../frame/styles";
import { QuickReply, type QuickReplyHandle, type ReplyAttachment } from "./QuickReply";
import type { Snippet } from "./snippets/snippetText";
import { routeHostCallsToTest } from "../../testing/testHostPage";
import { mountMainWindowRoot } from "../../testing/mainWindowRoot";

declare global {
  interface Window {
    quickReplyPage: typeof quickReplyPage;
    __host?: (name: string, argsJson: string) => Promise<unknown>;
  }
}

routeHostCallsToTest();
// The test loads this page into about:blank, which is no secure context; the application's own
// scheme is, and has the generator the notes take their ids from.
if (typeof crypto.randomUUID !== "function") {
  Object.defineProperty(crypto, "randomUUID", {
    value: () =>
      "10000000-1000-4000-8000-100000000000".replace(/[018]/g, (c) =>
        (Number(c) ^ (crypto.getRandomValues(new Uint8Array(1))[0]! & (15 >> (Number(c) / 4)))).toString(16),
      ),
  });
}
activateCatalogue("en");

/** A recorded callback: its name and what it was given (attachments without their content). */
export type QuickReplyCall = [string, ...unknown[]];

export interface QuickReplyMountOptions {
  draftKey?: string;
  replyTo?: string;
  recipientsLabel?: string;
  replyMode?: "reply" | "replyAll";
  snippets?: Snippet[];
  noteMessageId?: string;
  /** The draft writer's answer; without it there is no draft button. */
  draft?: string;
  promote?: boolean;
  dark?: boolean;
}

const { root, setDark } = mountMainWindowRoot("position:fixed;left:0;right:0;bottom:0;height:460px;display:flex;flex-direction:column;justify-content:flex-end;background:var(--v2-bg);color:var(--v2-text)");
const handle: { current: QuickReplyHandle | null } = { current: null };

const summary = (files: ReplyAttachment[] | null) =>
  files ? files.map((f) => ({ id: f.id, filename: f.filename, mimeType: f.mimeType, size: f.size, bytes: f.contentBase64.length })) : null;

const quickReplyPage = {
  calls: [] as QuickReplyCall[],

  mount(o: QuickReplyMountOptions = {}): void {
    quickReplyPage.calls.length = 0;
    setDark(o.dark ?? false);
    const call = (...entry: QuickReplyCall) => void quickReplyPage.calls.push(entry);
    flushSync(() => root.render(null));
    flushSync(() =>
      root.render(
        <CatalogueProvider>
          <QuickReply
            ref={(h) => {
              handle.current = h;
            }}
            replyTo={o.replyTo ?? "Anna"}
            recipientsLabel={o.recipientsLabel}
            replyMode={o.replyMode ?? "reply"}
            draftKey={o.draftKey ?? "thread-1"}
            noteAccountId="acc-qr"
            noteThreadId={o.draftKey ?? "thread-1"}
            noteMessageId={o.noteMessageId ?? "m-1"}
            snippets={o.snippets}
            onSend={(html, scheduleAt, attachments) => call("send", html, scheduleAt, summary(attachments))}
            onFocusChange={(focused) => call("focus", focused)}
            onDismiss={() => call("dismiss")}
            onNavigateBack={() => call("back")}
            onGenerateDraft={o.draft === undefined ? undefined : () => Promise.resolve(o.draft!)}
            onAfterSend={(action) => call("after", action)}
            onPromote={o.promote ? (html, attachments) => call("promote", html, summary(attachments)) : undefined}
          />
        </CatalogueProvider>,
      ),
    );
  },

  unmount(): void {
    flushSync(() => root.render(null));
    handle.current = null;
  },

  focus(): void {
    handle.current?.focus();
  },
};

window.quickReplyPage = quickReplyPage;
