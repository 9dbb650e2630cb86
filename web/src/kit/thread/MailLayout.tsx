/**
 * The earlier mail routes' layout: the mail list and the reading pane side by side with a
 * draggable divider, one above the other, or the list alone, after the reading-pane preference.
 */
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { useUiStore } from "../../stores/uiStore";
import { ErrorBoundary } from "../ErrorBoundary";
import { KIT_ROOT_CLASS } from "../Modal";
import { useDarkUi } from "../useDarkUi";
import { EmailList } from "./EmailList";
import { ReadingPane } from "./ThreadView";

export const MIN_LIST_WIDTH = 240;
export const MAX_LIST_WIDTH = 800;

export const clampListWidth = (width: number) => Math.min(MAX_LIST_WIDTH, Math.max(MIN_LIST_WIDTH, Math.round(width)));

function SideBySide() {
  const stored = useUiStore((s) => s.emailListWidth);
  const [width, setWidth] = useState(stored);
  const list = useRef<HTMLDivElement>(null);
  const stopDrag = useRef<(() => void) | null>(null);

  useEffect(() => setWidth(stored), [stored]);
  useEffect(() => () => stopDrag.current?.(), []);

  const startDrag = (event: ReactMouseEvent) => {
    event.preventDefault();
    const startWidth = list.current?.getBoundingClientRect().width || stored;
    const startX = event.clientX;
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = "col-resize";
    body.userSelect = "none";
    let current = clampListWidth(startWidth);
    const move = (e: MouseEvent) => {
      current = clampListWidth(startWidth + e.clientX - startX);
      setWidth(current);
    };
    const end = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
      stopDrag.current = null;
    };
    const up = () => {
      end();
      useUiStore.getState().setEmailListWidth(current);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    stopDrag.current = end;
  };

  return (
    <ErrorBoundary name="EmailLayout">
      <div className="flex h-full min-h-0">
        <div ref={list} className="shrink-0 h-full min-h-0 border-r border-border-primary" style={{ width }} data-email-list-pane>
          <EmailList width={width} />
        </div>
        <div role="separator" aria-orientation="vertical" className="w-1 shrink-0 cursor-col-resize hover:bg-accent/40" onMouseDown={startDrag} data-list-divider />
        <div className="flex-1 min-w-0 h-full min-h-0">
          <ReadingPane />
        </div>
      </div>
    </ErrorBoundary>
  );
}

export function MailLayout() {
  const position = useUiStore((s) => s.readingPanePosition);
  const dark = useDarkUi();
  const root = `${KIT_ROOT_CLASS}${dark ? " dark" : ""} h-full min-h-0 bg-bg-primary text-text-primary`;
  if (position === "right")
    return (
      <div className={root} data-mail-layout="right">
        <SideBySide />
      </div>
    );
  if (position === "bottom")
    return (
      <div className={`${root} flex flex-col`} data-mail-layout="bottom">
        <div className="shrink-0 border-b border-border-primary" style={{ height: "40%", minHeight: 200 }}>
          <ErrorBoundary name="EmailList">
            <EmailList />
          </ErrorBoundary>
        </div>
        <div className="flex-1 min-h-0">
          <ErrorBoundary name="ReadingPane">
            <ReadingPane />
          </ErrorBoundary>
        </div>
      </div>
    );
  return (
    <div className={root} data-mail-layout="hidden">
      <ErrorBoundary name="EmailList">
        <EmailList />
      </ErrorBoundary>
    </div>
  );
}
