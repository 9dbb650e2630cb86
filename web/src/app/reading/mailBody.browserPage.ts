/**
 * A page for mailBody.browser.test.ts: a skeleton of the main window (header, list, reading pane,
 * a re-sign-in banner) under the application's style sheet, with one message card whose body is
 * filled by the card pipeline, and a stand-in host bridge that records the opener's calls.
 */
import "../frame/styles/index";
import { setBridgeForTests } from "../../host/bridge";
import { FakeBridge } from "../../host/fakeBridge";
import { handleMailLinkClick, renderCardBody } from "./cardBody";

export interface ShownBody {
  hadQuoted: boolean;
  heldBack: number;
  html: string;
}

export interface MailBodyPage {
  /** Puts a body into the card through the pipeline. */
  show(bodyHtml: string, options?: { showQuoted?: boolean; dark?: boolean; remoteAllowed?: boolean }): ShownBody;
  /** Addresses handed to the opener so far. */
  opened(): string[];
}

declare global {
  interface Window {
    mailBodyPage: MailBodyPage;
  }
}

const bridge = new FakeBridge();
setBridgeForTests(bridge);

document.body.innerHTML = `
  <div data-ui="v2" id="app" style="position:fixed;inset:0;display:flex;flex-direction:column">
    <header id="header" class="v2-header" style="height:48px;flex:none"><button id="header-btn" class="v2-btn">Compose</button></header>
    <div id="reauth" class="v2-reauth-banner" style="flex:none">Sign in again</div>
    <div style="display:flex;flex:1;min-height:0">
      <nav id="list" style="width:300px;flex:none"><div class="v2-thread-row" id="row">A thread</div></nav>
      <main id="pane" class="v2-mailview-body" style="flex:1;padding:40px;overflow:auto">
        <div id="card" class="v2-msg is-latest" style="width:400px">
          <div id="card-head" class="v2-msg-head">Anna Berg</div>
          <div id="card-body" class="v2-mail-body"></div>
          <div id="card-foot" class="v2-msg-foot"><button class="v2-btn">Reply</button></div>
        </div>
        <p id="after-card">Below the card</p>
      </main>
    </div>
  </div>`;

const container = document.getElementById("card-body")!;
container.addEventListener("click", handleMailLinkClick);
container.addEventListener("auxclick", handleMailLinkClick);

window.mailBodyPage = {
  show(bodyHtml, options = {}) {
    const shown = renderCardBody({
      bodyHtml,
      showQuoted: options.showQuoted ?? false,
      inlineImages: new Map(),
      dark: options.dark ?? false,
      remoteAllowed: options.remoteAllowed ?? false,
    });
    container.innerHTML = shown.html;
    return shown;
  },
  opened: () =>
    bridge.calls.filter((c) => c.name === "plugin:opener|open_url").map((c) => (c.args as { url: string }).url),
};
