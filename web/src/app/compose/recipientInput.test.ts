import { describe, expect, it } from "vitest";
import { nameAndAddressText, parseRecipientInput, recipientListText, type Recipient } from "./recipientInput";
import { splitAddressList, toGraphRecipient } from "./sending/sendHelpers";

describe("parseRecipientInput", () => {
  it.each<[string, Recipient | null]>([
    ["anna@x.se", { name: "anna", email: "anna@x.se" }],
    ["  anna@x.se ;", { name: "anna", email: "anna@x.se" }],
    ["anna@x.se,", { name: "anna", email: "anna@x.se" }],
    ["Anna Berg <anna@x.se>", { name: "Anna Berg", email: "anna@x.se" }],
    ['"Doe, John" <j@x.se>', { name: "Doe, John", email: "j@x.se" }],
    ['"Doe, John"<j@x.se>  ', { name: "Doe, John", email: "j@x.se" }],
    ['"Sam \\"the man\\" Lee" <sam@x.se>', { name: 'Sam "the man" Lee', email: "sam@x.se" }],
    ['"Ops <team>" <ops@x.se>', { name: "Ops <team>", email: "ops@x.se" }],
    ["< j@x.se >", { name: "j@x.se", email: "j@x.se" }],
    ['"" <j@x.se>', { name: "j@x.se", email: "j@x.se" }],
    // Not addresses: the text stays in the input.
    ["", null],
    [" ; ", null],
    ["a@b", null],
    ["a b@x.se", null],
    ["a@b@c.se", null],
    ["Anna <a@b>", null],
    ["Anna <anna@x.se> extra", null],
    ["anna@x.se, bo@y.se", null],
    ["@x.se", null],
    ["anna@.", null],
  ])("%j", (text, expected) => {
    expect(parseRecipientInput(text)).toEqual(expected);
  });
});

describe("chips as send text", () => {
  const chips: Recipient[] = [
    { name: "Anna Berg", email: "anna@x.se" },
    { name: "Doe, John", email: "j@x.se" },
    { name: 'Sam "the man" Lee', email: "sam@x.se" },
    { name: "bo@y.se", email: "bo@y.se" },
    { name: "", email: "cy@z.se" },
    { name: "Ops (night)", email: "ops@x.se" },
  ];

  it("quotes only the names that would break the list, and reads back as the same recipients", () => {
    const text = recipientListText(chips);
    expect(text).toBe(
      'Anna Berg <anna@x.se>, "Doe, John" <j@x.se>, "Sam \\"the man\\" Lee" <sam@x.se>, bo@y.se, cy@z.se, "Ops (night)" <ops@x.se>',
    );
    const back = splitAddressList(text).map((entry) => toGraphRecipient(entry).emailAddress);
    expect(back.map((a) => [a.name ?? "", a.address])).toEqual([
      ["Anna Berg", "anna@x.se"],
      ["Doe, John", "j@x.se"],
      ['Sam "the man" Lee', "sam@x.se"],
      ["", "bo@y.se"],
      ["", "cy@z.se"],
      ["Ops (night)", "ops@x.se"],
    ]);
    expect(recipientListText([])).toBe("");
  });

  it("copies a chip as name and address, or the address alone", () => {
    expect(nameAndAddressText({ name: "Doe, John", email: "j@x.se" })).toBe("Doe, John <j@x.se>");
    expect(nameAndAddressText({ name: " ", email: "j@x.se" })).toBe("j@x.se");
  });
});
