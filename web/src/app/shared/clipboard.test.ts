import { describe, expect, it } from "vitest";
import { setBridgeForTests } from "../../host";
import { FakeBridge } from "../../host/fakeBridge";
import { readClipboardText, writeClipboardText } from "./clipboard";

// The headless host has no clipboard; the fake answers as the desktop host's clipboard plugin does.
describe("clipboard calls", () => {
  it("write with the keys label and text, and read the text back", async () => {
    let held = "";
    const fake = new FakeBridge()
      .handle("plugin:clipboard|write_text", (args) => {
        held = (args as { text: string }).text;
        return null;
      })
      .handle("plugin:clipboard|read_text", () => held);
    setBridgeForTests(fake);

    await writeClipboardText("anna@example.org", { label: "address" });
    await writeClipboardText("Anna Berg");
    expect(await readClipboardText()).toBe("Anna Berg");
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ["plugin:clipboard|write_text", { label: "address", text: "anna@example.org" }],
      ["plugin:clipboard|write_text", { label: null, text: "Anna Berg" }],
      ["plugin:clipboard|read_text", {}],
    ]);
  });

  it.each([
    ["write", () => writeClipboardText("x")],
    ["read", () => readClipboardText()],
  ])("a %s passes the host's error on", async (_label, call) => {
    setBridgeForTests(
      new FakeBridge()
        .handle("plugin:clipboard|write_text", () => Promise.reject("the clipboard is locked by another program"))
        .handle("plugin:clipboard|read_text", () => Promise.reject("the clipboard is locked by another program")),
    );
    await expect(call()).rejects.toBe("the clipboard is locked by another program");
  });
});
