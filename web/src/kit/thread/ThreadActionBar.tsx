/**
 * The toolbar over a thread: answering, the triage actions on the thread, the follow-up reminder,
 * unsubscribing and the buttons that leave the view. Triage runs here through the email actions,
 * which change the list at once and reach the server through the queue.
 */
import {
  Archive,
  Ban,
  BellRing,
  Clock,
  Download,
  ExternalLink,
  FolderInput,
  Forward,
  ListTodo,
  Mail,
  MailMinus,
  MailOpen,
  PanelRightClose,
  PanelRightOpen,
  Pin,
  Printer,
  Reply,
  ReplyAll,
  Star,
  Trash2,
  VolumeX,
  type LucideIcon,
} from "lucide-react";
import { useEffect, useState } from "react";
import { cancelFollowUpReminder, getPendingFollowUpForThread, setFollowUpReminder } from "../../core/data/followUps";
import type { DbMessage } from "../../core/data/messages";
import { deleteLocalThread, muteThread, pinThread, unmuteThread, unpinThread, type Thread } from "../../core/data/threads";
import { snoozeThread } from "../../core/snooze/snooze";
import { archiveThread, markThreadRead, permanentDeleteThread, spamThread, starThread, trashThread } from "../../actions/emailActions";
import { getEmailProvider } from "../../services/emailProviders";
import { useAccountStore } from "../../stores/accountStore";
import { useThreadStore } from "../../stores/threadStore";
import type { DefaultReplyMode } from "../../stores/uiStore";
import { authAggregate } from "../AuthBadge";
import { Button, joinClasses } from "../Button";
import { DatePresetPicker } from "../composer/pickers";
import { useCurrentView } from "../routeState";
import { actionMessageIds, deleteThreadDrafts, getFollowUpPresets, getSnoozePresets } from "./threadActions";

export function SnoozeDialog({ isOpen = true, onSnooze, onClose }: { isOpen?: boolean; onSnooze: (unixSeconds: number) => void; onClose: () => void }) {
  return <DatePresetPicker isOpen={isOpen} onClose={onClose} title="Snooze until..." presets={getSnoozePresets()} onSelect={onSnooze} submitLabel="Snooze" />;
}

export function FollowUpReminderPicker({
  isOpen = true,
  onSetReminder,
  onClose,
}: {
  isOpen?: boolean;
  onSetReminder: (unixSeconds: number) => void;
  onClose: () => void;
}) {
  return (
    <DatePresetPicker
      isOpen={isOpen}
      onClose={onClose}
      title="Remind me if no reply..."
      presets={getFollowUpPresets()}
      onSelect={onSetReminder}
      submitLabel="Set reminder"
    />
  );
}

export const ToolbarDivider = () => <span className="w-px h-5 mx-1 bg-border-primary shrink-0" aria-hidden />;

export interface ThreadActionBarProps {
  thread: Thread;
  messages: readonly DbMessage[];
  noReply: boolean;
  defaultReplyMode?: DefaultReplyMode;
  contactSidebarVisible: boolean;
  taskSidebarVisible: boolean;
  onReply: () => void;
  onReplyAll: () => void;
  onForward: () => void;
  onPrint: () => void;
  onExport: () => void;
  onPopOut: () => void;
  onToggleContactSidebar: () => void;
  onToggleTaskSidebar: () => void;
}

const NO_REPLY_TITLE = "This sender does not accept replies";

function BarButton({
  title,
  icon: Icon,
  onClick,
  disabled,
  active,
  filled,
}: {
  title: string;
  icon: LucideIcon;
  onClick: () => void;
  disabled?: boolean;
  /** A colour class for the icon of a button in its "on" state. */
  active?: string | false;
  filled?: boolean;
}) {
  return (
    <Button
      variant="secondary"
      size="sm"
      iconOnly
      title={title}
      aria-label={title}
      disabled={disabled}
      onClick={onClick}
      className={joinClasses(disabled && "!opacity-40 hover:!bg-transparent")}
      icon={<Icon size={15} className={active || undefined} fill={filled ? "currentColor" : "none"} />}
    />
  );
}

export function ThreadActionBar(props: ThreadActionBarProps) {
  const { thread, messages, noReply, defaultReplyMode = "reply" } = props;
  const accountId = useAccountStore((s) => s.activeAccountId);
  const provider = useAccountStore((s) => s.accounts.find((a) => a.id === s.activeAccountId)?.provider ?? "");
  const view = useCurrentView();
  const [snoozeOpen, setSnoozeOpen] = useState(false);
  const [reminderOpen, setReminderOpen] = useState(false);
  const [hasReminder, setHasReminder] = useState(false);
  const [unsubscribeState, setUnsubscribeState] = useState<"idle" | "loading" | "done">("idle");
  const ids = actionMessageIds(provider, messages);
  const { updateThread, removeThread } = useThreadStore.getState();

  useEffect(() => {
    if (!accountId) return;
    let live = true;
    getPendingFollowUpForThread(accountId, thread.id)
      .then((row) => live && setHasReminder(row !== null))
      .catch(() => live && setHasReminder(false));
    return () => {
      live = false;
    };
  }, [accountId, thread.id]);

  const withAccount = (run: (accountId: string) => unknown) => () => {
    if (accountId) void run(accountId);
  };

  const remove = async (accountId: string) => {
    if (view === "trash") {
      await permanentDeleteThread(accountId, thread.id, ids);
      await deleteLocalThread(accountId, thread.id);
    } else if (view === "drafts") {
      try {
        await deleteThreadDrafts(await getEmailProvider(accountId), accountId, thread.id);
        // Only once the server's drafts are gone: a failed delete keeps the thread to try again.
        removeThread(thread.id);
      } catch (error) {
        console.error("Failed to delete drafts:", error);
      }
    } else await trashThread(accountId, thread.id, ids);
  };

  const togglePin = async (accountId: string) => {
    const pinned = thread.isPinned;
    updateThread(thread.id, { isPinned: !pinned });
    try {
      await (pinned ? unpinThread : pinThread)(accountId, thread.id);
    } catch (error) {
      updateThread(thread.id, { isPinned: pinned });
      console.error("Failed to toggle pin:", error);
    }
  };

  const toggleMute = async (accountId: string) => {
    if (thread.isMuted) {
      updateThread(thread.id, { isMuted: false });
      try {
        await unmuteThread(accountId, thread.id);
      } catch (error) {
        console.error("Failed to unmute:", error);
        updateThread(thread.id, { isMuted: true });
      }
      return;
    }
    updateThread(thread.id, { isMuted: true });
    try {
      await muteThread(accountId, thread.id);
      await archiveThread(accountId, thread.id, ids);
    } catch (error) {
      console.error("Failed to mute:", error);
      await unmuteThread(accountId, thread.id).catch(() => undefined);
      updateThread(thread.id, { isMuted: false });
    }
  };

  const snooze = async (until: number) => {
    setSnoozeOpen(false);
    if (!accountId) return;
    try {
      await snoozeThread(accountId, thread.id, until);
      removeThread(thread.id);
    } catch (error) {
      console.error("Failed to snooze:", error);
    }
  };

  const setReminder = async (until: number) => {
    const last = messages[messages.length - 1];
    if (!accountId || !last) return;
    setReminderOpen(false);
    try {
      await setFollowUpReminder(accountId, thread.id, last.id, until);
      setHasReminder(true);
    } catch (error) {
      console.error("Failed to set follow-up reminder:", error);
    }
  };

  const cancelReminder = async (accountId: string) => {
    try {
      await cancelFollowUpReminder(accountId, thread.id);
      setHasReminder(false);
    } catch (error) {
      console.error("Failed to cancel follow-up:", error);
    }
  };

  const listMessage = messages.find((m) => m.list_unsubscribe);
  // No control where unsubscribing would confirm the address to an unverified or unwanted sender.
  const offerUnsubscribe = !!listMessage && !thread.labelIds.includes("SPAM") && authAggregate(listMessage.auth_results) !== "fail";
  const unsubscribe = async (accountId: string) => {
    if (!listMessage || unsubscribeState !== "idle") return;
    setUnsubscribeState("loading");
    try {
      const { executeUnsubscribe } = await import("../../services/unsubscribe");
      const result = await executeUnsubscribe(
        accountId,
        thread.id,
        listMessage.from_address ?? "unknown",
        listMessage.from_name,
        listMessage.list_unsubscribe,
        listMessage.list_unsubscribe_post,
      );
      if (!result.success) return setUnsubscribeState("idle");
      setUnsubscribeState("done");
      // A page opened in the browser has not unsubscribed anybody yet.
      if (result.method !== "browser") await archiveThread(accountId, thread.id, ids);
    } catch (error) {
      console.error("Failed to unsubscribe:", error);
      setUnsubscribeState("idle");
    }
  };

  const replyFirst = defaultReplyMode === "replyAll";
  const replyButtons = messages.length > 0 && (
    <>
      <BarButton
        title={noReply ? NO_REPLY_TITLE : replyFirst ? "Reply All (r)" : "Reply (r)"}
        icon={replyFirst ? ReplyAll : Reply}
        disabled={noReply}
        onClick={replyFirst ? props.onReplyAll : props.onReply}
      />
      <BarButton
        title={noReply ? NO_REPLY_TITLE : replyFirst ? "Reply (a)" : "Reply All (a)"}
        icon={replyFirst ? Reply : ReplyAll}
        disabled={noReply}
        onClick={replyFirst ? props.onReply : props.onReplyAll}
      />
      <BarButton title="Forward (f)" icon={Forward} onClick={props.onForward} />
      <ToolbarDivider />
    </>
  );

  return (
    <div className="flex items-center gap-0.5 px-3 py-1.5 border-b border-border-primary bg-bg-primary overflow-x-auto hide-scrollbar" role="toolbar" data-thread-action-bar>
      {replyButtons}
      <BarButton title="Archive (e)" icon={Archive} onClick={withAccount((a) => archiveThread(a, thread.id, ids))} />
      <BarButton title="Delete (#)" icon={Trash2} onClick={withAccount(remove)} />
      <BarButton
        title={thread.isRead ? "Mark unread" : "Mark read"}
        icon={thread.isRead ? Mail : MailOpen}
        onClick={withAccount((a) => markThreadRead(a, thread.id, ids, !thread.isRead))}
      />
      <BarButton
        title={thread.isStarred ? "Unstar (s)" : "Star (s)"}
        icon={Star}
        active={thread.isStarred && "text-warning"}
        filled={thread.isStarred}
        onClick={withAccount((a) => starThread(a, thread.id, ids, !thread.isStarred))}
      />
      <BarButton title="Snooze (h)" icon={Clock} onClick={() => setSnoozeOpen(true)} />
      <BarButton
        title={view === "spam" ? "Not Spam (!)" : "Report Spam (!)"}
        icon={Ban}
        onClick={withAccount((a) => spamThread(a, thread.id, ids, view !== "spam"))}
      />
      <BarButton
        title="Move to folder (v)"
        icon={FolderInput}
        onClick={withAccount(() => window.dispatchEvent(new CustomEvent("dariv-move-to-folder", { detail: { threadIds: [thread.id] } })))}
      />
      <BarButton title={thread.isPinned ? "Unpin (p)" : "Pin (p)"} icon={Pin} active={thread.isPinned && "text-accent"} filled={thread.isPinned} onClick={withAccount(togglePin)} />
      <BarButton title={thread.isMuted ? "Unmute (m)" : "Mute (m)"} icon={VolumeX} active={thread.isMuted && "text-warning"} filled={thread.isMuted} onClick={withAccount(toggleMute)} />
      <BarButton
        title={hasReminder ? "Cancel follow-up reminder" : "Remind me if no reply"}
        icon={BellRing}
        active={hasReminder && "text-accent"}
        filled={hasReminder}
        onClick={hasReminder ? withAccount(cancelReminder) : () => setReminderOpen(true)}
      />
      {offerUnsubscribe && (
        <BarButton
          title={unsubscribeState === "loading" ? "Unsubscribing..." : unsubscribeState === "done" ? "Unsubscribed" : "Unsubscribe (u)"}
          icon={MailMinus}
          active={unsubscribeState === "done" && "text-success"}
          onClick={withAccount(unsubscribe)}
        />
      )}
      <span className="flex-1" />
      <BarButton title="Print" icon={Printer} onClick={props.onPrint} />
      <BarButton title="Export as .eml" icon={Download} onClick={props.onExport} />
      <BarButton title="Open in new window" icon={ExternalLink} onClick={props.onPopOut} />
      <BarButton
        title={props.taskSidebarVisible ? "Hide task panel" : "Show task panel"}
        icon={ListTodo}
        active={props.taskSidebarVisible && "text-accent"}
        onClick={props.onToggleTaskSidebar}
      />
      <BarButton
        title={props.contactSidebarVisible ? "Hide contact sidebar" : "Show contact sidebar"}
        icon={props.contactSidebarVisible ? PanelRightClose : PanelRightOpen}
        onClick={props.onToggleContactSidebar}
      />
      {snoozeOpen && <SnoozeDialog onSnooze={(t) => void snooze(t)} onClose={() => setSnoozeOpen(false)} />}
      {reminderOpen && <FollowUpReminderPicker onSetReminder={(t) => void setReminder(t)} onClose={() => setReminderOpen(false)} />}
    </div>
  );
}

