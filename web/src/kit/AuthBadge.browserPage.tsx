/**
 * A page for the authentication badge's browser tests: a badge in a message header that sits in
 * a scrolled, clipping list and fades in on hover, as in the thread view.
 */
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { AuthBadge } from "./AuthBadge";

declare global {
  interface Window {
    authBadgePage: typeof authBadgePage;
  }
}

const css = `
  body { margin: 0; font-family: sans-serif; }
  .scroller { position: absolute; top: 120px; left: 40px; width: 300px; height: 200px; overflow: auto; }
  .spacer { height: 150px; }
  .v2-auth-badge { opacity: 0; }
  .v2-msg-head:hover .v2-auth-badge { opacity: 1; }
  .themed { --v2-bg-elevated: rgb(250, 250, 240); --v2-text: rgb(20, 30, 40); --v2-line: rgb(200, 0, 0); }
`;
document.head.appendChild(document.createElement("style")).textContent = css;

const container = document.createElement("div");
document.body.appendChild(container);
const root = createRoot(container);

const authBadgePage = {
  show(authResults: string, themed: boolean): void {
    document.documentElement.classList.toggle("themed", themed);
    flushSync(() =>
      root.render(
        <div className="scroller" id="scroller">
          <div className="spacer" />
          <div className="v2-msg-head" style={{ display: "flex", gap: 6, paddingLeft: 100 }}>
            <span>Sender</span>
            <span className="v2-auth-badge">
              <AuthBadge authResults={authResults} />
            </span>
          </div>
          <div className="spacer" />
        </div>,
      ),
    );
    document.getElementById("scroller")!.scrollTop = 130;
  },
};

window.authBadgePage = authBadgePage;
