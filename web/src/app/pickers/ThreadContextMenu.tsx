import {
  AlarmClockOff,
  Archive,
  Clock,
  ExternalLink,
  EyeOff,
  Forward,
  FolderInput,
  ListChecks,
  Reply,
  ReplyAll,
  Trash2,
  type LucideIcon,
} from "lucide-react";
import { Fragment, useEffect, useRef, type MouseEvent } from "react";
import { useT, type MessageKey } from "../../locales";

/** Where the menu opened and for which thread; null while it is hidden. */
export interface ThreadContextMenuState {
  threadId: string;
  x: number;
  y: number;
}

export interface ThreadContextMenuProps {
  state: ThreadContextMenuState | null;
  onClose(): void;
  onReply(): void;
  onReplyAll(): void;
  onForward(): void;
  onMove(): void;
  onSnooze(): void;
  onUnsnooze?(): void;
  /** Absent: the menu offers no task entry. */
  onCreateTask?(): void;
  hasLinkedTask: boolean;
  onMarkUnread(): void;
  onArchive(): void;
  onTrash(): void;
  multiCount?: number;
  isSnoozedView?: boolean;
}

/** The size the menu is assumed to have when it is fitted into the window. */
export const MENU_WIDTH = 220;
export const MENU_HEIGHT = 280;
const MARGIN = 8;

/** The menu's top-left corner for a press at (x, y), kept inside the window. */
export function fitMenu(x: number, y: number, viewportWidth: number, viewportHeight: number): { x: number; y: number } {
  let left = x;
  let top = y;
  if (left + MENU_WIDTH > viewportWidth - MARGIN) left = viewportWidth - MENU_WIDTH - MARGIN;
  if (top + MENU_HEIGHT > viewportHeight - MARGIN) top = viewportHeight - MENU_HEIGHT - MARGIN;
  return { x: Math.max(left, MARGIN), y: Math.max(top, MARGIN) };
}

interface Entry {
  label: MessageKey;
  values?: Record<string, number>;
  keyHint: string;
  Icon: LucideIcon;
  run(): void;
  danger?: boolean;
  popout?: boolean;
  disabled?: boolean;
}

/** The thread list's right-click menu: it decides what to offer, where to draw and how it closes. */
export function ThreadContextMenu(props: ThreadContextMenuProps) {
  if (props.state === null) return null;
  return <OpenMenu {...props} state={props.state} />;
}

function OpenMenu(props: ThreadContextMenuProps & { state: ThreadContextMenuState }) {
  const { state, onClose, multiCount = 0, isSnoozedView = false } = props;
  const t = useT();
  const menu = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const outside = (e: globalThis.MouseEvent) => {
      if (menu.current && e.target instanceof Node && menu.current.contains(e.target)) return;
      close.current();
    };
    const escape = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      close.current();
    };
    // Listening starts on the next frame, so the press that opened the menu does not close it.
    const frame = requestAnimationFrame(() => document.addEventListener("mousedown", outside, true));
    document.addEventListener("keydown", escape, true);
    return () => {
      cancelAnimationFrame(frame);
      document.removeEventListener("mousedown", outside, true);
      document.removeEventListener("keydown", escape, true);
    };
  }, []);

  const { x, y } = fitMenu(state.x, state.y, window.innerWidth, window.innerHeight);

  let groups: Entry[][];
  if (multiCount > 1) {
    groups = [
      [
        { label: "U_c-yI", values: { multiCount }, keyHint: "e", Icon: Archive, run: props.onArchive },
        { label: "Bjb25g", values: { multiCount }, keyHint: "#", Icon: Trash2, run: props.onTrash, danger: true },
      ],
    ];
  } else {
    const snooze: Entry =
      isSnoozedView && props.onUnsnooze
        ? { label: "RMg2hJ", keyHint: "h", Icon: AlarmClockOff, run: props.onUnsnooze }
        : { label: "7-i6oV", keyHint: "h", Icon: Clock, run: props.onSnooze };
    const task: Entry[] = props.onCreateTask
      ? [{ label: props.hasLinkedTask ? "gKxcTV" : "C9zLAh", keyHint: "t", Icon: ListChecks, run: props.onCreateTask }]
      : [];
    groups = [
      [
        { label: "gmBXrD", keyHint: "r", Icon: Reply, run: props.onReply, popout: true },
        { label: "Y7Tmlq", keyHint: "a", Icon: ReplyAll, run: props.onReplyAll, popout: true },
        { label: "yYQPOR", keyHint: "f", Icon: Forward, run: props.onForward, popout: true },
      ],
      [{ label: "-dqWy-", keyHint: "m", Icon: FolderInput, run: props.onMove }, snooze, ...task],
      [
        { label: "m8YcO1", keyHint: "⇧U", Icon: EyeOff, run: props.onMarkUnread },
        { label: "YDW384", keyHint: "e", Icon: Archive, run: props.onArchive },
        { label: "nVGbjw", keyHint: "#", Icon: Trash2, run: props.onTrash, danger: true },
      ],
    ];
  }

  const choose = (entry: Entry) => (e: MouseEvent) => {
    // The list behind must not take the click as a press on a thread.
    e.stopPropagation();
    if (entry.disabled) return;
    onClose();
    entry.run();
  };

  return (
    <div ref={menu} className="v2-ctx-menu v2-anim-in" role="menu" aria-label={t("kPJZDl")} style={{ left: x, top: y }}>
      {multiCount > 1 && (
        <>
          <div className="v2-ctx-header">{t("bFqSA4", { multiCount })}</div>
          <div className="v2-ctx-sep" role="separator" />
        </>
      )}
      {groups.map((group, g) => (
        <Fragment key={g}>
          {g > 0 && <div className="v2-ctx-sep" role="separator" />}
          {group.map((entry) => (
            <button
              key={entry.label}
              type="button"
              role="menuitem"
              className={`v2-ctx-item${entry.danger ? " is-danger" : ""}${entry.disabled ? " is-disabled" : ""}`}
              onClick={choose(entry)}
            >
              <entry.Icon size={14} aria-hidden />
              <span className="v2-ctx-label">{t(entry.label, entry.values)}</span>
              {entry.popout && <ExternalLink size={11} aria-hidden className="v2-ctx-popout" />}
              <kbd className="v2-kbd">{entry.keyHint}</kbd>
            </button>
          ))}
        </Fragment>
      ))}
    </div>
  );
}
