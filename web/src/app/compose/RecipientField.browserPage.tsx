/**
 * A page for the recipient field's browser tests: one To field with the real style sheet, its
 * chips held as a composer holds them and reported through `window.recipientPage`; suggestions
 * come from the test's host (`window.__host`).
 */
import { useState } from "react";
import { CatalogueProvider } from "../../locales";
import { mountOnTestHost } from "../../testing/testHostPage";
import "../frame/styles";
import type { Recipient } from "./composeRecords";
import { RecipientField } from "./RecipientField";

declare global {
  interface Window {
    recipientPage: { chips: Recipient[]; setDark(dark: boolean): void };
  }
}

const { container, root } = mountOnTestHost();

const report: Window["recipientPage"] = {
  chips: [],
  setDark: (dark) => void container.classList.toggle("v2-dark", dark),
};

function Page() {
  const [to, setTo] = useState<Recipient[]>([{ name: "Doe, John", email: "j@x.se" }]);
  return (
    <CatalogueProvider>
      <div className="v2-recip-group" style={{ width: 620, marginTop: 24, color: "var(--v2-text)" }}>
        <RecipientField
          label="To"
          value={to}
          onChange={(next) => {
            report.chips = next;
            setTo(next);
          }}
          accountId={null}
          placeholder="Add…"
        />
      </div>
      <button id="elsewhere" type="button" style={{ margin: "320px 24px 0" }}>
        Elsewhere
      </button>
    </CatalogueProvider>
  );
}

root.render(<Page />);
window.recipientPage = report;
