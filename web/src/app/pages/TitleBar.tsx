/**
 * The frame's own title bar: the main window has no native decorations, so dragging this bar
 * moves the window and its buttons stand in for the system's.
 */
import { Copy, Minus, Square, X } from "lucide-react";
import { windows } from "../../host";
import { useWindowMaximized } from "../frame/windowChrome";

const isMac = () => typeof navigator !== "undefined" && /Mac/i.test(navigator.platform);

const BUTTON = "h-9 w-11 flex items-center justify-center text-text-secondary hover:bg-bg-hover hover:text-text-primary";

export function TitleBar() {
  const { maximized, toggle } = useWindowMaximized();
  const mac = isMac();
  return (
    <div
      className="h-9 shrink-0 flex items-center justify-between bg-bg-secondary border-b border-border-primary select-none"
      data-drag-region=""
      data-title-bar=""
    >
      <div className="flex-1 h-full flex items-center" data-drag-region="" style={{ paddingLeft: mac ? 80 : 16 }}>
        <span className="text-xs font-semibold text-text-secondary" data-drag-region="">
          Dariv
        </span>
      </div>
      {!mac && (
        <div className="flex h-full">
          <button type="button" title="Minimize" aria-label="Minimize" className={BUTTON} onClick={() => void windows.minimize().catch(() => undefined)}>
            <Minus size={14} />
          </button>
          <button type="button" title={maximized ? "Restore" : "Maximize"} aria-label={maximized ? "Restore" : "Maximize"} className={BUTTON} onClick={toggle}>
            {maximized ? <Copy size={12} /> : <Square size={12} />}
          </button>
          <button
            type="button"
            title="Close"
            aria-label="Close"
            className={`${BUTTON} hover:!bg-red-600 hover:!text-white`}
            onClick={() => void windows.close().catch(() => undefined)}
          >
            <X size={14} />
          </button>
        </div>
      )}
    </div>
  );
}
