/**
 * A page for the composer controls' browser tests: a composer's foot with the send button, the
 * schedule menu over its button, an attachment chip, the quoted original and the unsubscribe chip,
 * all with the real style sheet, driven through `window.controlsPage`.
 */
import { useState } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { CatalogueProvider } from "../../../locales";
import "../../frame/styles";
import { AttachmentChip } from "./AttachmentChip";
import { QuotedOriginal } from "./QuotedOriginal";
import { ScheduleSendMenu } from "./ScheduleSendMenu";
import { SendButton, type SendMode } from "./SendButton";
import { UnsubscribeConfirm } from "./UnsubscribeConfirm";

export interface PageState {
  disabled: boolean;
  scheduleLabel: string | null;
  scheduleMenu: boolean;
  dark: boolean;
}

declare global {
  interface Window {
    controlsPage: { set(patch: Partial<PageState>): void; sends: SendMode[]; picks: [number, string][] };
  }
}

const sends: SendMode[] = [];
const picks: [number, string][] = [];

function Page() {
  const [state, setState] = useState<PageState>({ disabled: false, scheduleLabel: null, scheduleMenu: false, dark: false });
  window.controlsPage = { set: (patch) => flushSync(() => setState((s) => ({ ...s, ...patch }))), sends, picks };
  return (
    <div data-ui="v2" className={state.dark ? "v2-dark" : undefined} style={{ position: "fixed", inset: 0, background: "var(--v2-bg)" }}>
      <div id="quote" style={{ width: 420, padding: 12 }}>
        <QuotedOriginal
          orig={{
            bodyHtml: null,
            bodyText: "Hej!\nHär kommer siffrorna för kvartalet.",
            fullDateLabel: "fre 12 juni 2026 09:14 with a very long date label that must stay on one line",
            dateLabel: null,
            fromName: "Ada Lovelace",
            fromEmail: "ada@example.com",
          }}
          accountId={null}
          message={null}
          mode="reply"
        />
      </div>
      <div id="chips" style={{ padding: 12, display: "flex", gap: 8 }}>
        <AttachmentChip
          name="Quarterly report for the board, final version, with appendices.pdf"
          mime=""
          size={1_572_864}
          onOpen={() => undefined}
          onRemove={() => undefined}
        />
        <UnsubscribeConfirm target="news@shop.example" onConfirm={() => Promise.resolve()} />
      </div>
      <div id="foot" style={{ position: "absolute", right: 24, bottom: 24, display: "flex", gap: 8, alignItems: "center" }}>
        <div style={{ position: "relative" }}>
          <button id="schedule" className="v2-btn" onClick={() => setState((s) => ({ ...s, scheduleMenu: !s.scheduleMenu }))}>
            Schedule
          </button>
          {state.scheduleMenu && (
            <ScheduleSendMenu
              onPick={(ms, label) => {
                picks.push([ms, label]);
                setState((s) => ({ ...s, scheduleMenu: false, scheduleLabel: label }));
              }}
            />
          )}
        </div>
        <SendButton disabled={state.disabled} scheduleLabel={state.scheduleLabel} onSend={(mode) => sends.push(mode)} />
      </div>
    </div>
  );
}

createRoot(document.body.appendChild(document.createElement("div"))).render(
  <CatalogueProvider>
    <Page />
  </CatalogueProvider>,
);
