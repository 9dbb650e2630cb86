/**
 * A page for the reply window's browser tests: the real window with the real editor and an
 * in-memory draft store keeping the store's contract, its callbacks recorded in
 * `window.replyPage`. Its data (signatures) is on the test's host (`window.__host`); without
 * one the signature and suggestion queries fail, which the window and the recipient field take
 * as "none".
 */
import { flushSync } from "react-dom";
import { setComposeDraftStoreForTests } from "../../core/data/composeDrafts";
import { activateCatalogue, CatalogueProvider } from "../../locales";
import { createMemoryComposeDraftStore, type MemoryComposeDraftStore } from "../../testing/memoryComposeDrafts";
import "../frame/styles";
import type { ReplyMode } from "../reading/MailView";
import { ReplyForwardModal, type ReplyDraftPayload, type ReplyOriginal, type ReplySendRequest } from "./ReplyForwardComposer";
import type { Snippet } from "./snippets/snippetText";
import { routeHostCallsToTest } from "../../testing/testHostPage";
import { mountMainWindowRoot, WHOLE_WINDOW } from "../../testing/mainWindowRoot";

declare global {
  interface Window {
    replyPage: typeof replyPage;
    __host?: (name: string, argsJson: string) => Promise<unknown>;
  }
}

routeHostCallsToTest();
activateCatalogue("en");

export const SELF = "me@dariv.se";

export function sampleOriginal(patch: Partial<ReplyOriginal> = {}): ReplyOriginal {
  return {
    threadId: "t1",
    conversationId: "t1",
    messageId: "m1",
    subject: "Fwd: Offert på takbyte",
    fromName: "Anna Berg",
    fromEmail: "anna@berg.se",
    toRecipients: [
      { name: null, email: SELF },
      { name: "Bo Ek", email: "bo@ek.se" },
    ],
    ccRecipients: [{ name: "Cia Lund", email: "cia@lund.se" }],
    replyToRecipients: [],
    messageCount: 3,
    messageIdHeader: "<m1@berg.se>",
    references: [],
    dateLabel: "12 Dec",
    fullDateLabel: "fre 12 dec. 2026 09:14",
    bodyHtml: "<p>Hej! Här kommer offerten.</p>",
    bodyText: null,
    attachments: [
      { id: "a1", name: "offert.pdf", mimeType: "application/pdf", size: 30 * 1024 * 1024, providerAttachmentId: "p1" },
      { id: "a2", name: "ritning.png", mimeType: "image/png", size: 2048, providerAttachmentId: null },
    ],
    inlineAttachments: [],
    ...patch,
  };
}

export interface ReplyMountOptions {
  mode?: ReplyMode;
  original?: Partial<ReplyOriginal>;
  initialDraft?: ReplyDraftPayload;
  seedBodyHtml?: string;
  snippets?: Snippet[];
  minimized?: boolean;
  dark?: boolean;
  /** The draft writer's answer; without it there is no draft button. */
  draft?: string;
}

const { root, setDark } = mountMainWindowRoot(WHOLE_WINDOW);

let current: ReplyMountOptions = {};
let store: MemoryComposeDraftStore = createMemoryComposeDraftStore();

const replyPage = {
  sent: [] as ReplySendRequest[],
  afterSend: [] as [string, string][],
  draftRequests: [] as { subject: string; recipients: string[] }[],
  closed: 0,
  minimizeCalls: 0,
  store: () => ({ rows: [...store.rows.values()], discarded: [...store.discarded], calls: store.calls }),
  mount(options: ReplyMountOptions = {}) {
    replyPage.sent.length = 0;
    replyPage.afterSend.length = 0;
    replyPage.draftRequests.length = 0;
    replyPage.closed = 0;
    replyPage.minimizeCalls = 0;
    store = createMemoryComposeDraftStore();
    setComposeDraftStoreForTests(store);
    current = options;
    flushSync(() => root.render(null));
    render();
  },
  setMinimized(minimized: boolean) {
    current = { ...current, minimized };
    render();
  },
};

function render() {
  const mode = current.mode ?? "reply";
  setDark(current.dark === true);
  flushSync(() =>
    root.render(
      <CatalogueProvider>
        <ReplyForwardModal
          original={sampleOriginal(current.original)}
          defaultMode={mode}
          accountId="acc1"
          selfEmail={SELF}
          draftId={`rf-${mode}-t1`}
          initialDraft={current.initialDraft}
          seedBodyHtml={current.seedBodyHtml}
          snippets={current.snippets}
          minimized={current.minimized === true}
          onMinimize={() => (replyPage.minimizeCalls += 1)}
          onClose={() => (replyPage.closed += 1)}
          onSend={(request) => replyPage.sent.push(request)}
          onAfterSend={(kind, subject) => replyPage.afterSend.push([kind, subject])}
          onOpenTemplatesSettings={() => undefined}
          onGenerateDraft={
            current.draft === undefined
              ? undefined
              : (request) => {
                  replyPage.draftRequests.push(request);
                  return Promise.resolve(current.draft!);
                }
          }
        />
      </CatalogueProvider>,
    ),
  );
}

window.replyPage = replyPage;
