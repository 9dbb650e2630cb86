/**
 * A page for the focus trap's browser tests: a page behind with links, buttons and `tabindex` values
 * of every kind, and overlays the test opens and closes through `window.focusTrapPage`.
 */
import { useRef, useState, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { useFocusTrap } from "./useFocusTrap";

export interface Shown {
  a: boolean;
  b: boolean;
  empty: boolean;
  /** A button that overlay a gains later, after the other overlay has opened over it. */
  aExtra: boolean;
}

declare global {
  interface Window {
    focusTrapPage: { show(patch: Partial<Shown>): void };
  }
}

function Overlay({ id, children }: { id: string; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useFocusTrap(ref);
  return (
    <div id={id} ref={ref} role="dialog" style={{ border: "1px solid", margin: 8, padding: 8 }}>
      {children}
    </div>
  );
}

function Page() {
  const [shown, setShown] = useState<Shown>({ a: false, b: false, empty: false, aExtra: false });
  window.focusTrapPage = { show: (patch) => flushSync(() => setShown((s) => ({ ...s, ...patch }))) };
  return (
    <>
      <div id="behind">
        <a id="link" href="#here">a link</a>
        <button id="zero" tabIndex={0}>tabindex 0</button>
        <button id="plain">no tabindex</button>
        <div id="three" tabIndex={3}>tabindex 3</div>
        <button id="minus" tabIndex={-1}>tabindex -1</button>
        <button id="off" disabled>disabled</button>
        <span id="editable" contentEditable suppressContentEditableWarning>editable</span>
      </div>
      {shown.a && (
        <Overlay id="a">
          <button id="a-close">close</button>
          <input id="a-input" />
          <button id="a-ok">ok</button>
          <button id="a-gone" style={{ display: "none" }}>not rendered</button>
          <button id="a-aria" aria-hidden="true">hidden from assistive technology</button>
          {shown.aExtra && <button id="a-extra">added later</button>}
        </Overlay>
      )}
      {shown.b && (
        <Overlay id="b">
          <input id="b-input" />
          <button id="b-ok">ok</button>
        </Overlay>
      )}
      {shown.empty && (
        <Overlay id="empty">
          <p>Nothing to focus here.</p>
        </Overlay>
      )}
    </>
  );
}

createRoot(document.body.appendChild(document.createElement("div"))).render(<Page />);
