/**
 * The earlier frame's left column: account switcher, Compose, the navigation items with the
 * split inbox's categories, smart folders, labels and a footer. Its rows are the drop targets of
 * thread drags.
 */
import {
  ChevronDown,
  ChevronUp,
  CircleHelp,
  Columns2,
  LoaderCircle,
  PanelLeftClose,
  PanelLeftOpen,
  Pencil,
  Plus,
  Settings,
  Tag,
  type LucideIcon,
} from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { joinClasses } from "../../kit/Button";
import { LabelEditor } from "../../kit/frame/LabelEditor";
import { SmartFolderPrompt } from "../../kit/frame/smartFolderPrompt";
import { INBOX_CATEGORY_ITEMS, layoutNavItems, smartFolderIcon, VISIBLE_LABEL_COUNT, type NavItem } from "../../kit/frame/navItems";
import { useAccountStore } from "../../stores/accountStore";
import { useComposerStore } from "../../stores/composerStore";
import { useContextMenuStore } from "../../stores/contextMenuStore";
import { useLabelStore, type Label } from "../../stores/labelStore";
import { useSmartFolderStore } from "../../stores/smartFolderStore";
import { useTaskStore } from "../../stores/taskStore";
import { navigateToView, useCurrentCategory, useCurrentView } from "../../stores/threadNavigation";
import { useUiStore } from "../../stores/uiStore";
import { AccountSwitcher, type FrameSidebarProps } from "./AccountSwitcher";
import { useDropTarget } from "./ThreadDragContext";

export const SYNC_RELOAD_MS = 500;

const ROW = "w-full flex items-center gap-2 rounded-md text-sm transition-colors";
const rowLook = (active: boolean, over = false) =>
  joinClasses(active ? "bg-bg-selected text-text-primary font-medium" : "text-text-secondary hover:bg-bg-hover hover:text-text-primary", over && "ring-2 ring-accent");

function Badge({ children }: { children: ReactNode }) {
  return <span className="ml-auto text-[0.6875rem] px-1.5 rounded-full bg-accent/15 text-accent">{children}</span>;
}

interface RowProps {
  id: string;
  label: string;
  icon: LucideIcon;
  active: boolean;
  collapsed: boolean;
  onClick(): void;
  onContextMenu?(event: MouseEvent): void;
  drop?: boolean;
  children?: ReactNode;
  indent?: boolean;
}

function DropRow({ id, ...rest }: RowProps) {
  const { ref, isOver } = useDropTarget(id);
  return <Row id={id} {...rest} dropRef={ref} over={isOver} />;
}

function Row({ id, label, icon: Icon, active, collapsed, onClick, onContextMenu, children, indent, dropRef, over }: RowProps & { dropRef?: (node: HTMLElement | null) => void; over?: boolean }) {
  const syncing = useUiStore((s) => s.isSyncingFolder === id);
  const Shown = syncing ? LoaderCircle : Icon;
  return (
    <div ref={dropRef} className="relative group" data-nav-id={id}>
      <button
        type="button"
        onClick={onClick}
        onContextMenu={onContextMenu}
        title={collapsed ? label : undefined}
        aria-current={active ? "page" : undefined}
        className={joinClasses(ROW, collapsed ? "justify-center p-2" : "px-3 py-1.5", indent && "pl-9", rowLook(active, over))}
      >
        <Shown size={16} className={joinClasses("shrink-0", syncing && "animate-spin")} data-icon={syncing ? "loader-circle" : undefined} />
        {!collapsed && <span className="truncate">{label}</span>}
        {!collapsed && children}
      </button>
    </div>
  );
}

function LabelRow({ label, collapsed, onEdit, onDelete }: { label: Label; collapsed: boolean; onEdit(): void; onDelete(): void }) {
  const view = useCurrentView();
  const { ref, isOver } = useDropTarget(label.id);
  const active = view === label.id;
  const onContextMenu = (event: MouseEvent) => {
    event.preventDefault();
    useContextMenuStore.getState().openMenu("sidebarLabel", { x: event.clientX, y: event.clientY }, { labelId: label.id, onEdit, onDelete });
  };
  const edit = (event: KeyboardEvent) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      event.stopPropagation();
      onEdit();
    }
  };
  if (collapsed) {
    const colored = Boolean(label.colorBg);
    return (
      <div ref={ref} className="flex justify-center" data-label-id={label.id}>
        <button
          type="button"
          title={label.name}
          onClick={() => navigateToView(label.id)}
          onContextMenu={onContextMenu}
          className={joinClasses("w-7 h-7 rounded-md flex items-center justify-center text-xs font-semibold", !colored && rowLook(active, isOver))}
          style={colored ? { backgroundColor: label.colorBg ?? undefined, color: label.colorFg ?? "#ffffff" } : undefined}
        >
          {colored ? (label.name.charAt(0).toUpperCase() || "?") : <Tag size={14} />}
        </button>
      </div>
    );
  }
  return (
    <div ref={ref} className="relative group" data-label-id={label.id}>
      <button
        type="button"
        onClick={() => navigateToView(label.id)}
        onContextMenu={onContextMenu}
        className={joinClasses(ROW, "px-3 py-1.5 pr-8", rowLook(active, isOver))}
      >
        {label.colorBg ? <span className="w-3 h-3 rounded-full shrink-0" style={{ backgroundColor: label.colorBg }} /> : <Tag size={14} className="shrink-0" />}
        <span className="truncate">{label.name}</span>
      </button>
      <span
        role="button"
        tabIndex={0}
        title="Edit label"
        onClick={onEdit}
        onKeyDown={edit}
        className="absolute right-2 top-1/2 -translate-y-1/2 p-0.5 rounded opacity-0 group-hover:opacity-100 focus:opacity-100 text-text-tertiary hover:text-text-primary"
      >
        <Pencil size={12} />
      </span>
    </div>
  );
}

/** The number of queued offline changes, while there are any. */
export function PendingChangesBadge({ collapsed }: { collapsed: boolean }) {
  const count = useUiStore((s) => s.pendingOpsCount);
  if (count <= 0) return null;
  if (collapsed) return <span className="mx-auto px-1.5 rounded-full bg-warning/20 text-warning text-[0.6875rem]">{count}</span>;
  return (
    <div className="px-3 py-1 text-xs text-warning" data-pending-changes="">
      {count} pending {count === 1 ? "change" : "changes"}
    </div>
  );
}

function useSidebarLoading(accountId: string | null) {
  useEffect(() => {
    if (accountId) void useLabelStore.getState().loadLabels(accountId);
    void useSmartFolderStore.getState().loadFolders(accountId);
    if (accountId) void useSmartFolderStore.getState().refreshUnreadCounts(accountId);
  }, [accountId]);

  const account = useRef(accountId);
  account.current = accountId;
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onSyncDone = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        const id = account.current;
        if (id) {
          void useLabelStore.getState().loadLabels(id);
          void useSmartFolderStore.getState().refreshUnreadCounts(id);
        }
        useUiStore.getState().setSyncingFolder(null);
      }, SYNC_RELOAD_MS);
    };
    window.addEventListener("dariv-sync-done", onSyncDone);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("dariv-sync-done", onSyncDone);
    };
  }, []);
}

export function Sidebar({ collapsed, onAddAccount }: FrameSidebarProps) {
  const accountId = useAccountStore((s) => s.activeAccountId);
  const navConfig = useUiStore((s) => s.sidebarNavConfig);
  const split = useUiStore((s) => s.inboxViewMode) === "split";
  const incomplete = useTaskStore((s) => s.incompleteCount);
  const labels = useLabelStore((s) => s.labels);
  const folders = useSmartFolderStore((s) => s.folders);
  const unread = useSmartFolderStore((s) => s.unreadCounts);
  const view = useCurrentView();
  const category = useCurrentCategory();
  const layout = useMemo(() => layoutNavItems(navConfig), [navConfig]);
  const [showAll, setShowAll] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [newFolder, setNewFolder] = useState(false);
  useSidebarLoading(accountId);

  const navMenu = (id: string) => (event: MouseEvent) => {
    event.preventDefault();
    useContextMenuStore.getState().openMenu("sidebarNav", { x: event.clientX, y: event.clientY }, { navId: id });
  };
  const flipInbox = () => useUiStore.getState().setInboxViewMode(split ? "unified" : "split");
  const closeEditors = () => {
    setEditing(null);
    setAdding(false);
  };
  const editorsShown = !collapsed && accountId !== null;

  const itemRow = (item: NavItem) => {
    const inboxActive = view === "inbox" && (!split || category === "Primary");
    const active = item.id === "inbox" ? inboxActive : view === item.id;
    return (
      <div key={item.id}>
        <DropRow
          id={item.id}
          label={item.label}
          icon={item.icon}
          active={active}
          collapsed={collapsed}
          onClick={() => navigateToView(item.id, item.id === "inbox" && split ? { category: "Primary" } : undefined)}
          onContextMenu={navMenu(item.id)}
        >
          {item.id === "tasks" && incomplete > 0 && <Badge>{incomplete}</Badge>}
          {item.id === "inbox" && (
            <span
              role="button"
              tabIndex={0}
              title={split ? "Switch to unified inbox" : "Switch to split inbox"}
              className="ml-auto p-0.5 rounded text-text-tertiary hover:text-text-primary"
              onClick={(event) => {
                event.stopPropagation();
                flipInbox();
              }}
              onKeyDown={(event) => {
                if (event.key !== "Enter" && event.key !== " ") return;
                event.preventDefault();
                event.stopPropagation();
                flipInbox();
              }}
            >
              <Columns2 size={12} />
            </span>
          )}
        </DropRow>
        {item.id === "inbox" &&
          split &&
          !collapsed &&
          INBOX_CATEGORY_ITEMS.map((c) => (
            <Row
              key={c.id}
              id={`category:${c.id}`}
              label={c.label}
              icon={c.icon}
              indent
              collapsed={false}
              active={view === "inbox" && category === c.id}
              onClick={() => navigateToView("inbox", { category: c.id })}
            />
          ))}
      </div>
    );
  };

  const labelRow = (label: Label) => (
    <div key={label.id}>
      <LabelRow
        label={label}
        collapsed={collapsed}
        onEdit={() => {
          setAdding(false);
          setEditing(label.id);
        }}
        onDelete={() => {
          if (!accountId) return;
          if (editing === label.id) setEditing(null);
          useLabelStore
            .getState()
            .deleteLabel(accountId, label.id)
            .catch(() => undefined);
        }}
      />
      {editorsShown && editing === label.id && <LabelEditor accountId={accountId} label={label} onDone={closeEditors} variant="sidebar" />}
    </div>
  );

  const hidden = labels.length - VISIBLE_LABEL_COUNT;
  return (
    <nav
      className={joinClasses("h-full shrink-0 flex flex-col bg-bg-secondary border-r border-border-primary transition-all duration-200", collapsed ? "w-16" : "w-60")}
      aria-label="Sidebar"
      data-sidebar={collapsed ? "collapsed" : "expanded"}
    >
      <div className="p-2">
        <AccountSwitcher collapsed={collapsed} onAddAccount={onAddAccount} />
      </div>
      <div className="px-2 pb-2">
        <button
          type="button"
          onClick={() => useComposerStore.getState().openComposer()}
          title={collapsed ? "Compose" : undefined}
          className="w-full flex items-center justify-center gap-2 rounded-md bg-accent text-white text-sm font-medium py-2 hover:bg-accent-hover"
        >
          {collapsed ? <Plus size={16} /> : "Compose"}
        </button>
      </div>
      <div className="flex-1 min-h-0 overflow-y-auto hide-scrollbar px-2 flex flex-col gap-0.5">
        {layout.items.map(itemRow)}

        {layout.showSmartFolders && (folders.length > 0 || !collapsed) && (
          <section className="mt-3" data-section="smart-folders">
            {!collapsed && (
              <div className="flex items-center justify-between px-3 py-1 text-[0.6875rem] uppercase tracking-wide text-text-tertiary">
                <span>Smart Folders</span>
                <button type="button" title="Add smart folder" onClick={() => setNewFolder(true)} className="p-0.5 rounded hover:text-text-primary">
                  <Plus size={12} />
                </button>
              </div>
            )}
            {folders.map((folder) => {
              const Icon = smartFolderIcon(folder.icon);
              const count = unread[folder.id] ?? 0;
              const id = `smart-folder:${folder.id}`;
              return (
                <button
                  key={folder.id}
                  type="button"
                  onClick={() => navigateToView(id)}
                  title={collapsed ? folder.name : undefined}
                  className={joinClasses(ROW, collapsed ? "justify-center p-2" : "px-3 py-1.5", rowLook(view === id))}
                  data-smart-folder={folder.id}
                >
                  <Icon size={16} className="shrink-0" style={folder.color ? { color: folder.color } : undefined} />
                  {!collapsed && <span className="truncate">{folder.name}</span>}
                  {!collapsed && count > 0 && <Badge>{count}</Badge>}
                </button>
              );
            })}
          </section>
        )}

        {layout.showLabels && (labels.length > 0 || !collapsed) && (
          <section className="mt-3" data-section="labels">
            {!collapsed && (
              <div className="flex items-center justify-between px-3 py-1 text-[0.6875rem] uppercase tracking-wide text-text-tertiary">
                <span>Labels</span>
                <button
                  type="button"
                  title="Add label"
                  onClick={() => {
                    setEditing(null);
                    setAdding(true);
                  }}
                  className="p-0.5 rounded hover:text-text-primary"
                >
                  <Plus size={12} />
                </button>
              </div>
            )}
            {labels.slice(0, VISIBLE_LABEL_COUNT).map(labelRow)}
            {hidden > 0 && (
              <div className="overflow-hidden transition-all duration-300" style={{ maxHeight: showAll ? hidden * 40 + 400 : 0 }} data-more-region="" aria-hidden={!showAll}>
                {showAll && labels.slice(VISIBLE_LABEL_COUNT).map(labelRow)}
              </div>
            )}
            {hidden > 0 && !collapsed && (
              <button type="button" onClick={() => setShowAll((v) => !v)} className={joinClasses(ROW, "px-3 py-1 text-xs text-text-tertiary hover:text-text-primary")}>
                {showAll ? <ChevronUp size={12} /> : <ChevronDown size={12} />}
                {showAll ? "Show less" : `${hidden} more`}
              </button>
            )}
            {editorsShown && adding && <LabelEditor accountId={accountId} onDone={closeEditors} variant="sidebar" />}
          </section>
        )}
      </div>
      <div className="border-t border-border-primary p-2 flex flex-col gap-0.5">
        <PendingChangesBadge collapsed={collapsed} />
        <div className={joinClasses("flex gap-1", collapsed ? "flex-col items-center" : "items-center")}>
          <button
            type="button"
            onClick={() => navigateToView("settings")}
            title={collapsed ? "Settings" : undefined}
            className={joinClasses(ROW, collapsed ? "justify-center p-2" : "flex-1 px-3 py-1.5", rowLook(view === "settings"))}
          >
            <Settings size={16} />
            {!collapsed && <span>Settings</span>}
          </button>
          <button type="button" title="Help" onClick={() => navigateToView("help")} className={joinClasses("p-2 rounded-md", rowLook(view === "help"))}>
            <CircleHelp size={16} />
          </button>
          <button
            type="button"
            title={collapsed ? "Expand sidebar" : "Collapse sidebar"}
            onClick={() => useUiStore.getState().toggleSidebar()}
            className="p-2 rounded-md text-text-tertiary hover:bg-bg-hover hover:text-text-primary"
          >
            {collapsed ? <PanelLeftOpen size={16} /> : <PanelLeftClose size={16} />}
          </button>
        </div>
      </div>
      <SmartFolderPrompt
        isOpen={newFolder}
        onClose={() => setNewFolder(false)}
        title="New Smart Folder"
        fields={[
          { key: "name", label: "Name", placeholder: "e.g. Unread from boss", required: true },
          { key: "query", label: "Search query", placeholder: "e.g. is:unread from:boss", required: true },
        ]}
      />
    </nav>
  );
}
