import { useComposerStore } from "../../stores/composerStore";
import { joinClasses } from "../Button";
import { KIT_ROOT_CLASS } from "../Modal";
import { useDarkUi } from "../useDarkUi";
import { undoPendingSend, usePendingSends } from "./pendingSends";

/**
 * One row per message waiting out its undo delay: "Sending email...", its own "Undo", and a bar
 * that empties over that message's actual delay.
 */
export function UndoSendToast() {
  const visible = useComposerStore((s) => s.undoSendVisible);
  const sends = usePendingSends((s) => s.sends);
  const darkUi = useDarkUi();
  if (!visible || sends.length === 0) return null;
  return (
    <div className={joinClasses(KIT_ROOT_CLASS, darkUi && "dark", "kc-undo-toasts")} role="status">
      {sends.map((send) => (
        <div key={send.id} className="kc-undo-toast" data-delay-ms={send.delayMs}>
          <span>Sending email...</span>
          {!send.sending && (
            <button type="button" className="kc-undo-button" onClick={() => undoPendingSend(send.id)}>
              Undo
            </button>
          )}
          <div className="kc-undo-bar" style={{ animationDuration: `${send.delayMs}ms` }} />
        </div>
      ))}
    </div>
  );
}
