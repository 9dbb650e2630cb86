import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { ComposerPanel } from "../ComposerPanel";
import { UndoSendToast } from "../UndoSendToast";

/** The composer and its undo toast in a root of their own, as a window mounts them. */
export function mountComposer(): void {
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  flushSync(() =>
    root.render(
      <>
        <ComposerPanel />
        <UndoSendToast />
      </>,
    ),
  );
}
