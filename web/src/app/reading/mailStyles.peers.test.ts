/**
 * A Microsoft 365 message whose MIME source carries a style sheet, fetched from the Graph peer
 * through `dariv-hostd`, then shown the way a message card scopes it: the stored rules, already
 * confined to the containers' class, must land on this card's container and nowhere else.
 */
import { describe, expect, it } from "vitest";
import { hostdMissing } from "../../testing/hostdBridge";
import { ACCOUNT, useGraphAccount } from "../../sync/graph/__fixtures__/graphHarness";
import { graphFetchMessageBody } from "../../sync/graph/graphMessageFetch";
import { scopeStyleElementsIn } from "./mailBody";
import { mailCardScope } from "./mailCss";

const MIME = [
  "Content-Type: text/html; charset=utf-8",
  "",
  "<style>p{color:red} .note > b{font-weight:normal} body ~ div{display:none} body{color:blue} @media (max-width:600px){p{margin:0}}</style><p>x</p>",
].join("\r\n");

describe.skipIf(hostdMissing())("style sheets from the MIME source in a message card", () => {
  const t = useGraphAccount();

  it("land on the card's own container once, and a sibling reach stays out", async () => {
    t.peer().addMessage("inbox", { id: "styled", mime: MIME, body: { contentType: "html", content: "<p>x</p>" } });
    const { bodyHtml } = await graphFetchMessageBody(ACCOUNT, "styled");
    const card = mailCardScope("m7");
    const root = document.createElement("div");
    root.innerHTML = bodyHtml ?? "";
    scopeStyleElementsIn(root, false, card);
    expect(root.querySelector("style")?.textContent).toBe(
      `${card} p { color:red }\n${card} .note > b { font-weight:normal }\n${card} { color:blue }\n@media (max-width:600px) { ${card} p { margin:0 } }`,
    );
  });
});
