/**
 * A page for zen's and the shortcuts help's browser test: a stand-in for the window's chrome (a
 * header, a button, a search field, a reply editor) under a main-window root with the window's style
 * sheet, and zen or the help over it, driven through `window.zenPage`.
 */
import { useState } from "react";
import { flushSync } from "react-dom";
import { i18n } from "../../locales";
import { listThread } from "../../testing/threadRecords";
import "../frame/styles";
import { ShortcutsHelp } from "./ShortcutsHelpDialog";
import { zenMessage } from "../../testing/zenFixtures";
import { ZenReader } from "./ZenMode";
import { mountMainWindowRoot, WHOLE_WINDOW } from "../../testing/mainWindowRoot";

/** A mail whose sheet would take the whole window if it were not confined. */
const HOSTILE_SHEET = [
  "body{display:none}",
  "*{color:red !important}",
  "html{background:#fde8e8}",
  ".v2-zen{display:none}",
  ".probe-header{visibility:hidden}",
  "@media screen{body{display:none}}",
].join(" ");

const thread = listThread("t1", { subjectNormalized: "Offert för kontorsflytten" });
const messages = [
  zenMessage("m2", {
    from: { name: "Ada Lind", email: "ada@example.test" },
    date: Date.UTC(2026, 2, 6, 8, 5),
    bodyHtml: `<html><head><style>${HOSTILE_SHEET}</style></head><body><p class="mail-text">Vi kan flytta på fredag.</p></body></html>`,
  }),
  zenMessage("m1", {
    from: { name: "Bo Ek", email: "bo@example.test" },
    date: Date.UTC(2026, 2, 4, 17, 45),
    bodyHtml:
      "<p>Hej Ada,</p><p>Kan ni ta en offert på flytten av kontoret?</p><blockquote>Den 3 mars skrev Ada: Vi hör av oss.</blockquote>",
  }),
];

type Shown = "none" | "zen" | "help";
let show: (shown: Shown) => void = () => {};

function Page() {
  const [shown, setShown] = useState<Shown>("none");
  show = setShown;
  return (
    <>
      <header className="probe-header v2-t-md" style={{ padding: 12 }}>
        Inbox
      </header>
      <button type="button" className="v2-btn probe-button">
        Archive
      </button>
      <input className="v2-input probe-search" aria-label="search" />
      <div className="probe-reply" contentEditable suppressContentEditableWarning aria-label="reply">
        Reply
      </div>
      {shown === "zen" && <ZenReader thread={thread} messages={messages} onClose={() => setShown("none")} />}
      {shown === "help" && <ShortcutsHelp onClose={() => setShown("none")} />}
    </>
  );
}

const api = {
  show(shown: Shown): void {
    flushSync(() => show(shown));
  },
  setDark(dark: boolean): void {
    page.setDark(dark);
  },
};

declare global {
  interface Window {
    zenPage: typeof api;
  }
}

const page = mountMainWindowRoot(WHOLE_WINDOW);
i18n.activate("en");
window.zenPage = api;
page.container.id = "root";
page.root.render(<Page />);
