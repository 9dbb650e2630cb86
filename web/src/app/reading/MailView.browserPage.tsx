/**
 * A page for the reading pane's browser tests: one thread at a time, driven through
 * `window.mailViewPage`, its data on the test's host (`window.__host`). Opener calls are recorded,
 * so no test starts the system's browser; the mail provider is a stand-in that hands out the
 * test's invitation files.
 */
import { flushSync } from "react-dom";
import { setSetting } from "../../core/settings/settings";
import { activateCatalogue, CatalogueProvider } from "../../locales";
import { setEmailProviderForTests, type EmailProvider } from "../../services/emailProviders";
import type { ThreatVerdict } from "../../services/safety/threatAnalysis";
import { useUiStore } from "../../stores/uiStore";
import "../frame/styles";
import type { V2Thread } from "../list/useV2Threads";
import { InvitationCard } from "./InvitationCard";
import { MailView } from "./MailView";
import type { ThreadAttachment, ThreadMessage } from "./threadMessages";
import { routeHostCallsToTest } from "../../testing/testHostPage";
import { mountMainWindowRoot } from "../../testing/mainWindowRoot";

declare global {
  interface Window {
    mailViewPage: typeof mailViewPage;
    __host?: (name: string, argsJson: string) => Promise<unknown>;
  }
}

routeHostCallsToTest((name) => (name.startsWith("plugin:opener|") ? Promise.resolve(null) : undefined));
activateCatalogue("en");

const { root, setDark: setRootDark } = mountMainWindowRoot("width:820px;height:900px;display:flex;flex-direction:column;background:var(--v2-bg);color:var(--v2-text)");
const noop = () => undefined;

function setDark(dark: boolean): void {
  setRootDark(dark);
  useUiStore.setState({ theme: dark ? "dark" : "light" });
}

const mailViewPage = {
  calls: [] as string[],

  show(thread: V2Thread, messages: ThreadMessage[], options: { threat?: ThreatVerdict | null; dark?: boolean } = {}): void {
    setDark(options.dark ?? false);
    const call = (name: string) => () => void mailViewPage.calls.push(name);
    flushSync(() =>
      root.render(
        <CatalogueProvider>
          <MailView
            key={thread.id}
            thread={thread}
            messages={messages}
            accountId={thread.accountId}
            replyRecipientsLabel=""
            replyMode="reply"
            onArchive={call("archive")}
            onTrash={call("trash")}
            onMarkUnread={noop}
            onMove={noop}
            onSnooze={noop}
            onNewMeeting={noop}
            onCreateTask={noop}
            hasLinkedTask={false}
            threat={options.threat ?? null}
            onTrustSender={call("trust")}
            onReply={noop}
            onReplyAll={noop}
            onForward={noop}
            onOpenZen={noop}
            onUnsubscribe={call("unsubscribe")}
            onSend={noop}
            onReplyFocusChange={noop}
            onReplyNavigateBack={noop}
            snippets={[]}
            onOpenTemplatesSettings={noop}
            onAfterSend={noop}
          />
        </CatalogueProvider>,
      ),
    );
  },

  close(): void {
    flushSync(() => root.render(null));
  },

  /** Invitation cards one under the other, their files handed out by the stand-in provider. */
  showInvitations(accountId: string, files: { id: string; text: string; from: string; subject: string }[], dark = false): void {
    setDark(dark);
    const byId = new Map(files.map((file) => [file.id, file.text]));
    setEmailProviderForTests(accountId, {
      accountId,
      async fetchAttachment(_messageId: string, attachmentId: string) {
        const text = byId.get(attachmentId) ?? "";
        const data = btoa(String.fromCharCode(...new TextEncoder().encode(text)));
        return { data, size: text.length };
      },
    } as unknown as EmailProvider);
    const attachment = (id: string): ThreadAttachment => ({
      id,
      name: "invite.ics",
      size: 1,
      providerAttachmentId: id,
      mimeType: "text/calendar",
      contentId: null,
      isInline: false,
    });
    flushSync(() =>
      root.render(
        <CatalogueProvider>
          <div className="v2-invitation-sheet" style={{ display: "flex", flexDirection: "column", gap: 12, padding: 16 }}>
            {files.map((file) => (
              <InvitationCard
                key={file.id}
                accountId={accountId}
                messageId={`msg-${file.id}`}
                attachments={[attachment(file.id)]}
                senderEmail={file.from}
                senderName={null}
                subject={file.subject}
              />
            ))}
          </div>
        </CatalogueProvider>,
      ),
    );
  },

  setSetting,

  frames(count: number): Promise<void> {
    return new Promise((resolve) => {
      const step = (left: number) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
      step(count);
    });
  },
};

window.mailViewPage = mailViewPage;
