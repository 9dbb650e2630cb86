/**
 * A keyboard-driven picker that moves threads of the active account to a system folder or one of
 * its labels (an IMAP account's folders). The moves run after it closes and report their own
 * failures through the email actions.
 */
import { Archive, Ban, Folder, Inbox, Search, Trash2, type LucideIcon } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { getMessagesForThread } from "../../core/data/messages";
import { addThreadLabel, archiveThread, moveThread, removeThreadLabel, spamThread, trashThread } from "../../actions/emailActions";
import { useAccountStore } from "../../stores/accountStore";
import { useLabelStore } from "../../stores/labelStore";
import { useThreadStore } from "../../stores/threadStore";
import { Modal } from "../Modal";
import { actionMessageIds } from "../thread/threadActions";

export interface MoveTarget {
  id: string;
  label: string;
  icon: LucideIcon;
  type: "system" | "label";
}

const SYSTEM_TARGETS: MoveTarget[] = [
  { id: "INBOX", label: "Inbox", icon: Inbox, type: "system" },
  { id: "__archive__", label: "Archive", icon: Archive, type: "system" },
  { id: "TRASH", label: "Trash", icon: Trash2, type: "system" },
  { id: "SPAM", label: "Spam", icon: Ban, type: "system" },
];

/** The targets whose name holds the query, as typed; a blank query keeps them all. */
export function filterMoveTargets(targets: readonly MoveTarget[], query: string): MoveTarget[] {
  if (query.trim() === "") return [...targets];
  const wanted = query.toLowerCase();
  return targets.filter((t) => t.label.toLowerCase().includes(wanted));
}

// Accounts whose server keeps a message in exactly one folder: a move is a move there, not a label
// change, or the next sync would put the thread back where it was.
const FOLDER_PROVIDERS = new Set(["imap", "office365_api"]);

async function moveOne(provider: string, accountId: string, threadId: string, target: MoveTarget): Promise<void> {
  const ids = provider === "gmail_api" ? [] : actionMessageIds(provider, await getMessagesForThread(accountId, threadId));
  if (target.id === "__archive__") return void (await archiveThread(accountId, threadId, ids));
  if (target.id === "TRASH") return void (await trashThread(accountId, threadId, ids));
  if (target.id === "SPAM") return void (await spamThread(accountId, threadId, ids, true));
  if (FOLDER_PROVIDERS.has(provider)) return void (await moveThread(accountId, threadId, ids, target.id));
  await addThreadLabel(accountId, threadId, target.id);
  if (target.id !== "INBOX" && useThreadStore.getState().threadMap.get(threadId)?.labelIds.includes("INBOX")) {
    await removeThreadLabel(accountId, threadId, "INBOX");
  }
}

export function MoveDialog({ isOpen, threadIds, onClose }: { isOpen: boolean; threadIds: readonly string[]; onClose: () => void }) {
  const accountId = useAccountStore((s) => s.activeAccountId);
  const provider = useAccountStore((s) => s.accounts.find((a) => a.id === s.activeAccountId)?.provider ?? "");
  const labels = useLabelStore((s) => s.labels);
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);

  const targets = useMemo<MoveTarget[]>(
    () => [...SYSTEM_TARGETS, ...labels.map((l) => ({ id: l.id, label: l.name, icon: Folder, type: "label" as const }))],
    [labels],
  );
  const shown = filterMoveTargets(targets, query);

  useEffect(() => {
    if (!isOpen) return;
    setQuery("");
    setHighlight(0);
    // After the panel's entry transition, as the field is not focusable while it is hidden.
    const timer = setTimeout(() => input.current?.focus(), 150);
    return () => clearTimeout(timer);
  }, [isOpen]);

  useEffect(() => {
    list.current?.querySelector(`[data-index="${highlight}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [highlight]);

  const choose = (target: MoveTarget | undefined) => {
    if (!target || !accountId || threadIds.length === 0) return;
    onClose();
    void (async () => {
      try {
        for (const id of threadIds) await moveOne(provider, accountId, id, target);
      } catch (error) {
        console.error("Failed to move:", error);
      }
      window.dispatchEvent(new Event("dariv-sync-done"));
    })();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "ArrowDown") setHighlight((h) => Math.min(h + 1, shown.length - 1));
    else if (event.key === "ArrowUp") setHighlight((h) => Math.max(h - 1, 0));
    else if (event.key === "Enter") choose(shown[highlight]);
    else if (event.key === "Escape") onClose();
    else return;
    event.preventDefault();
  };

  return (
    <Modal
      isOpen={isOpen}
      onClose={onClose}
      width="w-full max-w-[28rem]"
      panelClassName="self-start mt-[20vh]"
      renderHeader={null}
      dismissOnBackdrop
    >
      <div onKeyDown={onKeyDown} data-move-dialog>
        <div className="flex items-center gap-2 px-3 py-2 border-b border-border-primary">
          <Search size={14} className="text-text-tertiary" />
          <input
            ref={input}
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setHighlight(0);
            }}
            placeholder="Move to..."
            className="flex-1 bg-transparent text-sm text-text-primary outline-none"
          />
        </div>
        <div ref={list} role="listbox" className="max-h-64 overflow-y-auto py-1">
          {shown.length === 0 ? (
            <div className="px-3 py-4 text-sm text-text-tertiary text-center">No matching folders or labels</div>
          ) : (
            shown.map((target, index) => {
              const Icon = target.icon;
              return (
                <div
                  key={target.id}
                  role="option"
                  aria-selected={index === highlight}
                  data-index={index}
                  onMouseEnter={() => setHighlight(index)}
                  onClick={() => choose(target)}
                  className={`flex items-center gap-2 px-3 py-1.5 mx-1 rounded text-sm cursor-default ${index === highlight ? "bg-bg-hover" : ""}`}
                >
                  <Icon size={14} className={target.type === "system" ? "text-text-tertiary" : "text-accent"} />
                  <span className="flex-1 truncate text-text-primary">{target.label}</span>
                  {target.type === "system" && <span className="text-[10px] uppercase tracking-wide text-text-tertiary">System</span>}
                </div>
              );
            })
          )}
        </div>
        <div className="flex gap-3 px-3 py-1.5 border-t border-border-primary text-[11px] text-text-tertiary">
          <span>
            <kbd>↑↓</kbd> navigate
          </span>
          <span>
            <kbd>↵</kbd> select
          </span>
          <span>
            <kbd>esc</kbd> close
          </span>
        </div>
      </div>
    </Modal>
  );
}
