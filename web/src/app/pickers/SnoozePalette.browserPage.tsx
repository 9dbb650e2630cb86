/**
 * A page for the snooze palette's browser tests: the main window's root with a few rows behind it and
 * the real palette and style sheet, driven through `window.snoozePage`.
 */
import { useState } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "../frame/styles";
import { ComeBackMenu } from "./ComeBackMenu";
import { SnoozePalette } from "./SnoozePalette";

export interface PageState {
  subject: string | null;
  dark: boolean;
  /** The come-back menu over a remind button at the foot of the window. */
  menu: boolean;
}

declare global {
  interface Window {
    snoozePage: { set(patch: Partial<PageState>): void; picks: [number, string][] };
  }
}

const picks: [number, string][] = [];

function Page() {
  const [state, setState] = useState<PageState>({ subject: null, dark: false, menu: false });
  window.snoozePage = { set: (patch) => flushSync(() => setState((s) => ({ ...s, ...patch }))), picks };
  return (
    <div data-ui="v2" className={state.dark ? "v2-dark" : undefined} style={{ position: "fixed", inset: 0 }}>
      <button id="behind" className="v2-btn">Archive</button>
      {Array.from({ length: 12 }, (_, i) => (
        <div key={i} className="v2-thread-row">Thread {i + 1}: the minutes of the weekly meeting</div>
      ))}
      <div style={{ position: "absolute", left: 300, bottom: 40 }}>
        <button id="remind" className="v2-btn">Remind me</button>
        {state.menu && <ComeBackMenu onPick={(ms, label) => picks.push([ms, label])} />}
      </div>
      <SnoozePalette
        threadSubject={state.subject}
        onPick={(ms, label) => {
          picks.push([ms, label]);
          setState((s) => ({ ...s, subject: null }));
        }}
        onClose={() => setState((s) => ({ ...s, subject: null }))}
      />
    </div>
  );
}

createRoot(document.body.appendChild(document.createElement("div"))).render(<Page />);
