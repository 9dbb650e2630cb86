import { describe, expect, it } from "vitest";
import { composeWindowUrl, readComposeWindowQuery, utf8Base64 } from "./composeWindowUrl";

const FIELDS = {
  mode: "reply" as const,
  to: ["Åsa <asa@example.se>", "bo@example.se"],
  cc: [],
  bcc: ["x@example.se"],
  subject: "Re: Möte & plan",
  threadId: "t1",
  inReplyToMessageId: "m1",
  draftId: null,
  fromEmail: "me@example.se",
};

describe("the pop-out compose window's address", () => {
  it("carries only the keys with a value, the body as base64 of UTF-8", () => {
    const url = composeWindowUrl(FIELDS, "<p>Hej — 🙂</p>");
    expect(url.startsWith("index.html?compose=true&mode=reply&")).toBe(true);
    const query = new URLSearchParams(url.slice("index.html?".length));
    expect([...query.keys()]).toEqual(["compose", "mode", "to", "bcc", "subject", "threadId", "inReplyToMessageId", "fromEmail", "body"]);
    expect(query.get("to")).toBe("Åsa <asa@example.se>,bo@example.se");
    expect(query.get("body")).toBe(Buffer.from("<p>Hej — 🙂</p>", "utf8").toString("base64"));
    expect(utf8Base64("")).toBe("");
  });

  it("reads back what it wrote, and refuses an address that is no compose window's", () => {
    const url = composeWindowUrl(FIELDS, "<p>Hej — 🙂</p>");
    expect(readComposeWindowQuery(url.slice("index.html".length))).toEqual({
      options: {
        mode: "reply",
        to: FIELDS.to,
        cc: [],
        bcc: ["x@example.se"],
        subject: "Re: Möte & plan",
        bodyHtml: "<p>Hej — 🙂</p>",
        threadId: "t1",
        inReplyToMessageId: "m1",
        draftId: null,
      },
      fromEmail: "me@example.se",
      accountId: null,
    });
    expect(readComposeWindowQuery("?thread=t1")).toBeNull();
    expect(readComposeWindowQuery("?compose=true&mode=odd&body=%%%")?.options).toMatchObject({ mode: "new", bodyHtml: "" });
  });

  it("names the account it was written for, and any value of compose selects it", () => {
    const url = composeWindowUrl(FIELDS, "", "acc+2/b");
    expect(new URLSearchParams(url.slice("index.html?".length)).has("body")).toBe(false);
    expect(readComposeWindowQuery(url.slice("index.html".length))).toMatchObject({ accountId: "acc+2/b", options: { bodyHtml: "" } });
    expect(readComposeWindowQuery("?compose=false&to=a@x.se,,b@x.se")).toMatchObject({ accountId: null, fromEmail: null, options: { to: ["a@x.se", "b@x.se"] } });
  });

  it.each([
    ["a lone byte that is no UTF-8", Buffer.from([0xc3]).toString("base64")],
    ["text that is no base64", "å!"],
  ])("gives an empty body for %s", (_name, body) => {
    expect(readComposeWindowQuery(`?compose=true&body=${encodeURIComponent(body)}`)?.options.bodyHtml).toBe("");
  });
});
