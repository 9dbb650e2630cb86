/**
 * The four right-click menus of the earlier mail views and the one host that shows whichever the
 * context-menu store names. Openers only write the store; everything a menu does is built here.
 */
import {
  Archive,
  Ban,
  Clock,
  Code,
  Copy,
  ExternalLink,
  FolderInput,
  Forward,
  Layers,
  Mail,
  MailOpen,
  Pencil,
  Pin,
  RefreshCw,
  Reply,
  ReplyAll,
  Star,
  Tag,
  Trash2,
  VolumeX,
  Zap,
} from "lucide-react";
import { useEffect, useState } from "react";
import { getMessagesForThread, type DbMessage } from "../../core/data/messages";
import { deleteLocalThread, muteThread, pinThread, unmuteThread, unpinThread } from "../../core/data/threads";
import { snoozeThread } from "../../core/snooze/snooze";
import { writeText } from "../../host/clipboard";
import {
  addThreadLabel,
  archiveThread,
  markThreadRead,
  permanentDeleteThread,
  removeThreadLabel,
  spamThread,
  starThread,
  trashThread,
} from "../../actions/emailActions";
import { ALL_CATEGORIES, setThreadCategory } from "../../services/ai/categorization";
import { getEmailProvider } from "../../services/emailProviders";
import { executeQuickStep } from "../../actions/quickSteps";
import { getEnabledQuickSteps, type DbQuickStep, type QuickStep } from "../../services/rules/quickSteps";
import { triggerSync } from "../../sync/syncManager";
import { useAccountStore } from "../../stores/accountStore";
import { useComposerStore, type ComposerMode } from "../../stores/composerStore";
import { useContextMenuStore, type ContextMenuData, type ContextMenuPosition } from "../../stores/contextMenuStore";
import { useLabelStore } from "../../stores/labelStore";
import { getCurrentView } from "../../stores/threadNavigation";
import { useThreadStore } from "../../stores/threadStore";
import { useUiStore } from "../../stores/uiStore";
import { composerOptionsFor } from "../composer/composerMessage";
import { SnoozeDialog } from "../thread/ThreadActionBar";
import { actionMessageIds, deleteThreadDrafts } from "../thread/threadActions";
import { openThreadWindow } from "../thread/threadWindow";
import { ContextMenu, type ContextMenuItem } from "./ContextMenu";

interface MenuProps {
  position: ContextMenuPosition;
  data: ContextMenuData;
  onClose: () => void;
}

export interface SnoozeTarget {
  threadIds: string[];
  accountId: string;
}

const separator = (id: string): ContextMenuItem => ({ id, label: "", separator: true });

const syncFolder = (folder: string): ContextMenuItem => ({
  id: "sync-folder",
  label: "Sync this folder",
  icon: RefreshCw,
  action: () => {
    const accountId = useAccountStore.getState().activeAccountId;
    if (!accountId) return;
    useUiStore.getState().setSyncingFolder(folder);
    triggerSync([accountId]).catch((error: unknown) => console.error("Failed to sync folder:", error));
  },
});

export function SidebarLabelMenu({ position, data, onClose }: MenuProps) {
  const items: ContextMenuItem[] = [
    syncFolder(typeof data.labelId === "string" ? data.labelId : "label"),
    separator("sep-sync"),
    { id: "edit-label", label: "Edit label", icon: Pencil, action: () => (data.onEdit as (() => void) | undefined)?.() },
    { id: "delete-label", label: "Delete label", icon: Trash2, danger: true, action: () => (data.onDelete as (() => void) | undefined)?.() },
  ];
  return <ContextMenu items={items} position={position} onClose={onClose} />;
}

export function SidebarNavMenu({ position, data, onClose }: MenuProps) {
  return <ContextMenu items={[syncFolder(String(data.navId ?? ""))]} position={position} onClose={onClose} />;
}

/** The account's own addresses, left out of reply-all recipients. */
const ownAddresses = (accountId: string | null) => {
  const account = useAccountStore.getState().accounts.find((a) => a.id === accountId);
  return account ? [account.email] : [];
};

function composeFrom(mode: Exclude<ComposerMode, "new">, message: DbMessage) {
  useComposerStore.getState().openComposer(composerOptionsFor(mode, message, ownAddresses(message.account_id)));
}

/** Runs `work` on each target in turn; a failure ends the loop, as the email actions report their own. */
async function eachTarget(ids: readonly string[], work: (id: string) => Promise<unknown>, what: string): Promise<void> {
  try {
    for (const id of ids) await work(id);
  } catch (error) {
    console.error(`Failed to ${what}:`, error);
  }
}

function toQuickStep(row: DbQuickStep): QuickStep {
  let actions: QuickStep["actions"] = [];
  try {
    const parsed: unknown = JSON.parse(row.actions_json);
    if (Array.isArray(parsed)) actions = parsed as QuickStep["actions"];
  } catch {
    // An unreadable step still runs, doing nothing.
  }
  return { id: row.id, name: row.name, actions, isEnabled: row.is_enabled === 1, continueOnError: row.continue_on_error === 1 };
}

export function ThreadContextMenu({ position, data, onClose, onSnooze }: MenuProps & { onSnooze: (target: SnoozeTarget) => void }) {
  const threadId = String(data.threadId ?? "");
  const accountId = useAccountStore((s) => s.activeAccountId);
  const provider = useAccountStore((s) => s.accounts.find((a) => a.id === s.activeAccountId)?.provider ?? "");
  const threads = useThreadStore((s) => s.threadMap);
  const selection = useThreadStore((s) => s.selectedThreadIds);
  const labels = useLabelStore((s) => s.labels);
  const [quickSteps, setQuickSteps] = useState<DbQuickStep[]>([]);

  useEffect(() => {
    if (!accountId) return;
    let live = true;
    getEnabledQuickSteps(accountId)
      .then((rows) => live && setQuickSteps(rows))
      .catch(() => live && setQuickSteps([]));
    return () => {
      live = false;
    };
  }, [accountId]);

  const thread = threads.get(threadId);
  if (!thread || !accountId) return <ContextMenu items={[]} position={position} onClose={onClose} />;

  const targets = selection.has(threadId) && selection.size > 1 ? [...selection] : [threadId];
  const multiple = targets.length > 1;
  const view = getCurrentView();
  const found = () => targets.map((id) => useThreadStore.getState().threadMap.get(id)).filter((t) => t !== undefined);
  const isRead = multiple || thread.isRead;
  const isStarred = !multiple && thread.isStarred;
  const isPinned = !multiple && thread.isPinned;
  const isMuted = !multiple && thread.isMuted;
  // Message ids for the servers that act on messages; read per target when it runs.
  const idsOf = async (id: string) => actionMessageIds(provider, provider === "gmail_api" ? [] : await getMessagesForThread(accountId, id));

  const answer = (mode: Exclude<ComposerMode, "new">) => async () => {
    const messages = await getMessagesForThread(accountId, threadId);
    const last = messages[messages.length - 1];
    if (last) composeFrom(mode, last);
  };

  const remove = async (id: string) => {
    if (view === "trash") {
      await permanentDeleteThread(accountId, id, await idsOf(id));
      await deleteLocalThread(accountId, id);
    } else if (view === "drafts") {
      await deleteThreadDrafts(await getEmailProvider(accountId), accountId, id);
      // Only once the server's drafts are gone: a failed delete keeps the thread to try again.
      useThreadStore.getState().removeThread(id);
    } else await trashThread(accountId, id, await idsOf(id));
  };

  const toggleLabel = (labelId: string) => {
    const store = useThreadStore.getState();
    void eachTarget(
      found().map((t) => t.id),
      async (id) => {
        const t = useThreadStore.getState().threadMap.get(id);
        if (!t) return;
        if (t.labelIds.includes(labelId)) {
          store.updateThread(id, { labelIds: t.labelIds.filter((l) => l !== labelId) });
          await removeThreadLabel(accountId, id, labelId);
        } else {
          store.updateThread(id, { labelIds: [...t.labelIds, labelId] });
          await addThreadLabel(accountId, id, labelId);
        }
      },
      "toggle label",
    );
  };

  const items: ContextMenuItem[] = [
    { id: "reply", label: "Reply", icon: Reply, shortcut: "r", disabled: multiple, action: () => void answer("reply")() },
    { id: "reply-all", label: "Reply All", icon: ReplyAll, shortcut: "a", disabled: multiple, action: () => void answer("replyAll")() },
    { id: "forward", label: "Forward", icon: Forward, shortcut: "f", disabled: multiple, action: () => void answer("forward")() },
    separator("sep-1"),
    {
      id: "archive",
      label: "Archive",
      icon: Archive,
      shortcut: "e",
      action: () => void eachTarget(targets, async (id) => archiveThread(accountId, id, await idsOf(id)), "archive"),
    },
    {
      id: "delete",
      label: view === "trash" ? "Delete Permanently" : "Delete",
      icon: Trash2,
      shortcut: "#",
      danger: view === "trash",
      action: () => void eachTarget(targets, remove, view === "drafts" ? "delete drafts" : "delete"),
    },
    {
      id: "toggle-read",
      label: isRead ? "Mark as Unread" : "Mark as Read",
      icon: isRead ? Mail : MailOpen,
      action: () => void eachTarget(found().map((t) => t.id), async (id) => {
        const t = useThreadStore.getState().threadMap.get(id);
        if (t) await markThreadRead(accountId, id, await idsOf(id), !t.isRead);
      }, "toggle read"),
    },
    {
      id: "toggle-star",
      label: isStarred ? "Unstar" : "Star",
      icon: Star,
      shortcut: "s",
      action: () => void eachTarget(found().map((t) => t.id), async (id) => {
        const t = useThreadStore.getState().threadMap.get(id);
        if (t) await starThread(accountId, id, await idsOf(id), !t.isStarred);
      }, "toggle star"),
    },
    separator("sep-2"),
    { id: "snooze", label: "Snooze...", icon: Clock, shortcut: "h", action: () => onSnooze({ threadIds: targets, accountId }) },
    {
      id: "toggle-pin",
      label: isPinned ? "Unpin" : "Pin",
      icon: Pin,
      shortcut: "p",
      action: () => void eachTarget(found().map((t) => t.id), async (id) => {
        const pinned = !useThreadStore.getState().threadMap.get(id)?.isPinned;
        useThreadStore.getState().updateThread(id, { isPinned: pinned });
        await (pinned ? pinThread : unpinThread)(accountId, id);
      }, "toggle pin"),
    },
    {
      id: "toggle-mute",
      label: isMuted ? "Unmute" : "Mute",
      icon: VolumeX,
      shortcut: "m",
      action: () => void eachTarget(found().map((t) => t.id), async (id) => {
        if (useThreadStore.getState().threadMap.get(id)?.isMuted) {
          await unmuteThread(accountId, id);
          useThreadStore.getState().updateThread(id, { isMuted: false });
        } else {
          await muteThread(accountId, id);
          await archiveThread(accountId, id, await idsOf(id));
        }
      }, "toggle mute"),
    },
    {
      id: "spam",
      label: view === "spam" ? "Not Spam" : "Report Spam",
      icon: Ban,
      shortcut: "!",
      action: () => void eachTarget(targets, async (id) => spamThread(accountId, id, await idsOf(id), view !== "spam"), "report spam"),
    },
    separator("sep-3"),
    ...(labels.length > 0
      ? [
          {
            id: "apply-label",
            label: "Apply Label",
            icon: Tag,
            children: labels.map((label) => ({
              id: `label-${label.id}`,
              label: label.name,
              checked: !multiple && thread.labelIds.includes(label.id),
              action: () => toggleLabel(label.id),
            })),
          },
        ]
      : []),
    {
      id: "move-to-folder",
      label: "Move to Folder",
      icon: FolderInput,
      shortcut: "v",
      action: () => window.dispatchEvent(new CustomEvent("dariv-move-to-folder", { detail: { threadIds: targets } })),
    },
    {
      id: "move-to-category",
      label: "Move to Category",
      icon: Layers,
      children: ALL_CATEGORIES.map((category) => ({
        id: `cat-${category}`,
        label: category,
        action: () =>
          void eachTarget(targets, (id) => setThreadCategory(accountId, id, category, true), "move to category").then(() =>
            window.dispatchEvent(new Event("dariv-sync-done")),
          ),
      })),
    },
    ...(quickSteps.length > 0
      ? [
          separator("sep-4"),
          {
            id: "quick-steps",
            label: "Quick Steps",
            icon: Zap,
            children: quickSteps.map((row) => ({
              id: `qs-${row.id}`,
              label: row.name,
              action: () => void executeQuickStep(toQuickStep(row), targets, accountId).catch((e: unknown) => console.error("Failed to run quick step:", e)),
            })),
          },
        ]
      : []),
    { id: "pop-out", label: "Open in New Window", icon: ExternalLink, disabled: multiple, action: () => void openThreadWindow(thread) },
  ];
  return <ContextMenu items={items} position={position} onClose={onClose} />;
}

export function MessageContextMenu({ position, data, onClose }: MenuProps) {
  const message = {
    id: String(data.messageId ?? ""),
    thread_id: String(data.threadId ?? ""),
    account_id: String(data.accountId ?? ""),
    from_address: (data.fromAddress as string | null) ?? null,
    from_name: (data.fromName as string | null) ?? null,
    reply_to: (data.replyTo as string | null) ?? null,
    to_addresses: (data.toAddresses as string | null) ?? null,
    cc_addresses: (data.ccAddresses as string | null) ?? null,
    subject: (data.subject as string | null) ?? null,
    date: Number(data.date ?? 0),
    body_html: (data.bodyHtml as string | null) ?? null,
    body_text: (data.bodyText as string | null) ?? null,
  } as DbMessage;
  const items: ContextMenuItem[] = [
    { id: "reply", label: "Reply", icon: Reply, shortcut: "r", action: () => composeFrom("reply", message) },
    { id: "reply-all", label: "Reply All", icon: ReplyAll, shortcut: "a", action: () => composeFrom("replyAll", message) },
    { id: "forward", label: "Forward", icon: Forward, shortcut: "f", action: () => composeFrom("forward", message) },
    separator("sep-1"),
    { id: "copy-text", label: "Copy Message Text", icon: Copy, action: () => void writeText(message.body_text ?? "").catch(() => undefined) },
    ...(data.accountId
      ? [
          separator("sep-2"),
          {
            id: "view-source",
            label: "View Source",
            icon: Code,
            action: () =>
              window.dispatchEvent(new CustomEvent("dariv-view-raw-message", { detail: { messageId: message.id, accountId: message.account_id } })),
          },
        ]
      : []),
  ];
  return <ContextMenu items={items} position={position} onClose={onClose} />;
}

export function ContextMenuHost() {
  const { menuType, position, data, closeMenu } = useContextMenuStore();
  const [snoozeTarget, setSnoozeTarget] = useState<SnoozeTarget | null>(null);

  const snooze = async (until: number) => {
    const target = snoozeTarget;
    setSnoozeTarget(null);
    if (!target) return;
    await eachTarget(
      target.threadIds,
      async (id) => {
        await snoozeThread(target.accountId, id, until);
        useThreadStore.getState().removeThread(id);
      },
      "snooze",
    );
  };

  const menu =
    menuType === "sidebarLabel" ? (
      <SidebarLabelMenu position={position} data={data} onClose={closeMenu} />
    ) : menuType === "sidebarNav" ? (
      <SidebarNavMenu position={position} data={data} onClose={closeMenu} />
    ) : menuType === "thread" ? (
      <ThreadContextMenu position={position} data={data} onClose={closeMenu} onSnooze={setSnoozeTarget} />
    ) : menuType === "message" ? (
      <MessageContextMenu position={position} data={data} onClose={closeMenu} />
    ) : null;

  return (
    <>
      {menu}
      {snoozeTarget && <SnoozeDialog onSnooze={(t) => void snooze(t)} onClose={() => setSnoozeTarget(null)} />}
    </>
  );
}
