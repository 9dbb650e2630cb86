import { CalendarDays, Copy, FolderOpen, ListChecks, Mail, Minus, Square, X, type LucideIcon } from "lucide-react";
import { useRef, type MouseEvent, type ReactNode } from "react";
import { useT, type MessageKey } from "../../locales";
import { LogoMark } from "../shared/LogoMark";
import { SECTIONS, type Section } from "./frameState";
import { isDragTarget } from "./windowChrome";

const SECTION_BUTTONS: Record<Section, { title: MessageKey; name: MessageKey; Icon: LucideIcon }> = {
  mail: { title: "frame.section.mail.title", name: "frame.section.mail.name", Icon: Mail },
  calendar: { title: "frame.section.calendar.title", name: "frame.section.calendar.name", Icon: CalendarDays },
  tasks: { title: "CV0uti", name: "frame.section.tasks.name", Icon: ListChecks },
  files: { title: "frame.section.files.title", name: "frame.section.files.name", Icon: FolderOpen },
};

const ICON = 16;

export interface FrameHeaderProps {
  section: Section;
  onSection(section: Section): void;
  /** The account switcher, placed between the sections and the window buttons. */
  accountSwitcher: ReactNode;
  maximized: boolean;
  onMinimize(): void;
  onToggleMaximize(): void;
  onClose(): void;
  onStartDrag(): void;
}

/**
 * The window's title bar: the host draws none, so this header is where the window is moved,
 * maximised by a double-click, and minimised or closed.
 */
export function FrameHeader(props: FrameHeaderProps) {
  const { section, onSection, accountSwitcher, maximized, onMinimize, onToggleMaximize, onClose, onStartDrag } = props;
  const t = useT();
  const left = useRef<HTMLDivElement>(null);
  // Under a window manager's move the second press of a double-click can arrive with its click
  // count while the double-click event itself never does; whichever comes first acts, once.
  const toggledOnPress = useRef(false);

  const onMouseDown = (e: MouseEvent<HTMLElement>) => {
    if (e.button !== 0 || !isDragTarget(e.currentTarget, left.current, e.target)) return;
    if (e.detail >= 2) {
      toggledOnPress.current = true;
      onToggleMaximize();
      return;
    }
    toggledOnPress.current = false;
    onStartDrag();
  };

  const onDoubleClick = (e: MouseEvent<HTMLElement>) => {
    if (toggledOnPress.current) {
      toggledOnPress.current = false;
      return;
    }
    if (isDragTarget(e.currentTarget, left.current, e.target)) onToggleMaximize();
  };

  return (
    <header
      className="v2-header"
      data-drag-region=""
      style={{ display: "flex", alignItems: "center", justifyContent: "space-between", flex: "none", gap: 12 }}
      onMouseDown={onMouseDown}
      onDoubleClick={onDoubleClick}
    >
      <div ref={left} data-drag-region="" style={{ display: "flex", alignItems: "center", minWidth: 0 }}>
        <LogoMark height={22} />
      </div>
      <div style={{ display: "flex", alignItems: "center", gap: 2, flex: "none" }}>
        {SECTIONS.map((s) => {
          const { title, name, Icon } = SECTION_BUTTONS[s];
          return (
            <button
              key={s}
              type="button"
              className="v2-btn v2-btn-ghost"
              title={t(title)}
              aria-label={t(name)}
              aria-pressed={s === section}
              style={{ opacity: s === section ? 1 : 0.4 }}
              onClick={() => onSection(s)}
            >
              <Icon size={ICON} aria-hidden="true" />
            </button>
          );
        })}
        <div style={{ marginInline: 8 }}>{accountSwitcher}</div>
        <button
          type="button"
          className="v2-btn v2-btn-ghost"
          title={t("frame.window.minimize.title")}
          aria-label={t("frame.window.minimize.name")}
          onClick={onMinimize}
        >
          <Minus size={ICON} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="v2-btn v2-btn-ghost"
          title={t(maximized ? "frame.window.restore.title" : "frame.window.maximize.title")}
          aria-label={t("frame.window.maximize.name")}
          onClick={onToggleMaximize}
        >
          {maximized ? <Copy size={14} aria-hidden="true" /> : <Square size={13} aria-hidden="true" />}
        </button>
        <button
          type="button"
          className="v2-btn v2-btn-ghost v2-btn-close"
          title={t("frame.window.close.title")}
          aria-label={t("frame.window.close.name")}
          onClick={onClose}
        >
          <X size={ICON} aria-hidden="true" />
        </button>
      </div>
    </header>
  );
}
