import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { addContact } from "../../core/data/contacts";
import type { SendAsAlias } from "../../core/data/sendAsAliases";
import { toastHub } from "../../core/toastHub";
import { useComposerStore } from "../../stores/composerStore";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { AttachmentBar } from "./AttachmentBar";
import { attachFiles, SIZE_LIMIT_WARNING } from "./attachFiles";
import { FromSelector } from "./FromSelector";
import { RecipientField } from "./RecipientField";

const host = useSqliteHost({ migrated: true });
const consoleLines = captureConsole();
const MIB = 1024 * 1024;

function Field({ initial = [] as string[] }) {
  const [list, setList] = useState(initial);
  return (
    <>
      <RecipientField label="To" addresses={list} onChange={setList} />
      <output data-testid="list">{JSON.stringify(list)}</output>
      <button type="button">next</button>
    </>
  );
}

const listed = () => JSON.parse(screen.getByTestId("list").textContent ?? "[]") as string[];
const input = () => screen.getByLabelText("To") as HTMLInputElement;
const contactSearches = () => host().calls.filter((c) => c.name === "plugin:sql|select" && String((c.args as { query?: unknown }).query).includes("FROM contacts")).length;

describe("RecipientField", () => {
  beforeEach(async () => {
    await addContact("anna@example.se", "Anna Ek");
    await addContact("annika@example.se", null);
  });
  afterEach(() => vi.useRealTimers());

  it("searches from two characters, 200 ms after the last change, once for the last text", async () => {
    render(<Field />);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const before = contactSearches();
    fireEvent.change(input(), { target: { value: "a" } });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(contactSearches()).toBe(before);
    fireEvent.change(input(), { target: { value: "an" } });
    await act(() => vi.advanceTimersByTimeAsync(199));
    fireEvent.change(input(), { target: { value: "ann" } });
    await act(() => vi.advanceTimersByTimeAsync(199));
    expect(contactSearches()).toBe(before);
    await act(() => vi.advanceTimersByTimeAsync(1));
    // The host answers on its own timers, which the fake clock moves on while waiting.
    await vi.waitFor(() => expect(screen.queryByText("Anna Ek")).toBeTruthy(), { timeout: 10_000, interval: 20 });
    vi.useRealTimers();
    expect(contactSearches()).toBe(before + 1);
    // Unnamed contacts sort first. The highlight stops at the last row; Enter takes the
    // highlighted contact's address, never its name.
    for (let i = 0; i < 3; i += 1) fireEvent.keyDown(input(), { key: "ArrowDown" });
    fireEvent.keyDown(input(), { key: "Enter" });
    expect(listed()).toEqual(["anna@example.se"]);
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it.each([
    ["Enter commits the text", ["bo@example.se", "Enter"], ["bo@example.se"]],
    ["a comma commits the text before it", ["bo@example.se", ","], ["bo@example.se"]],
    ["a text without @ is an entry", ["just text", "Enter"], ["just text"]],
    ["the same address twice keeps one", ["bo@example.se", "Enter", "bo@example.se", "Enter"], ["bo@example.se"]],
    ["another letter case is another entry", ["bo@example.se", "Enter", "Bo@example.se", "Enter"], ["bo@example.se", "Bo@example.se"]],
    ["Tab commits typed text", ["cy@example.se", "Tab"], ["cy@example.se"]],
  ])("%s", (_, steps, expected) => {
    render(<Field />);
    for (const step of steps) {
      if (["Enter", ",", "Tab"].includes(step)) {
        const event = fireEvent.keyDown(input(), { key: step });
        expect(event).toBe(false); // the default is suppressed: no comma typed, no focus moved
      } else fireEvent.change(input(), { target: { value: step } });
    }
    expect(listed()).toEqual(expected);
    expect(input().value).toBe("");
  });

  it("lets Tab move on from an empty input", () => {
    render(<Field />);
    expect(fireEvent.keyDown(input(), { key: "Tab" })).toBe(true);
  });

  it("Backspace in an empty input removes one chip per press", () => {
    render(<Field initial={["a@x.se", "b@x.se", "c@x.se"]} />);
    fireEvent.keyDown(input(), { key: "Backspace" });
    expect(listed()).toEqual(["a@x.se", "b@x.se"]);
    fireEvent.keyDown(input(), { key: "Backspace" });
    expect(listed()).toEqual(["a@x.se"]);
    fireEvent.change(input(), { target: { value: "d" } });
    fireEvent.keyDown(input(), { key: "Backspace" });
    expect(listed()).toEqual(["a@x.se"]);
  });

  it("commits typed text when the input loses the focus", () => {
    render(<Field />);
    fireEvent.change(input(), { target: { value: "  dan@example.se " } });
    fireEvent.blur(input());
    expect(listed()).toEqual(["dan@example.se"]);
  });
});

describe("FromSelector", () => {
  const alias = (email: string, displayName: string | null): SendAsAlias => ({
    id: email,
    accountId: "a1",
    email,
    displayName,
    replyToAddress: null,
    signatureId: null,
    isPrimary: false,
    isDefault: false,
    treatAsAlias: true,
    verificationStatus: "accepted",
  });

  it.each([
    ["no alias", [], 0],
    ["one alias", [alias("me@x.se", "Me")], 0],
    ["two aliases", [alias("me@x.se", "Me"), alias("sales@x.se", null)], 2],
  ])("%s", (_, aliases, options) => {
    render(<FromSelector aliases={aliases} selectedEmail="me@x.se" onChange={() => undefined} />);
    expect(screen.queryAllByRole("option").map((o) => o.textContent)).toEqual(options === 0 ? [] : ["Me <me@x.se>", "sales@x.se"]);
  });
});

describe("attachments", () => {
  const file = (name: string, size: number, type = "") => new File([new Uint8Array(size)], name, { type });

  beforeEach(() => {
    useComposerStore.getState().openComposer();
    toastHub.clear();
  });

  it("takes files until the first that would pass 24 MiB and names the refused ones", async () => {
    await attachFiles([file("a.bin", 10 * MIB), file("b.bin", 10 * MIB), file("c.bin", 10 * MIB), file("d.bin", 1)]);
    const attached = useComposerStore.getState().attachments;
    expect(attached.map((a) => [a.filename, a.mimeType, a.size])).toEqual([
      ["a.bin", "application/octet-stream", 10 * MIB],
      ["b.bin", "application/octet-stream", 10 * MIB],
    ]);
    expect(consoleLines.lines).toContain(SIZE_LIMIT_WARNING);
    expect(toastHub.snapshot().map((t) => t.body)).toEqual(["Not attached: c.bin, d.bin"]);
  });

  it.each([
    ["exactly 24 MiB is accepted", [24 * MIB], 1],
    ["one byte more is refused", [24 * MIB, 1], 1],
    ["one byte over alone is refused", [24 * MIB + 1], 0],
  ])("%s", async (_, sizes, count) => {
    await attachFiles(sizes.map((s, i) => file(`f${i}`, s)));
    expect(useComposerStore.getState().attachments.length).toBe(count);
  });

  it("shows each file with its size and the total, and removes one", async () => {
    await attachFiles([file("notes.txt", 1536, "text/plain"), file("x.pdf", 1024, "application/pdf")]);
    render(<AttachmentBar />);
    expect(screen.getByText("1.5 KB")).toBeTruthy();
    expect(screen.getByText("2.5 KB total")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Remove notes.txt" }));
    expect(useComposerStore.getState().attachments.map((a) => a.filename)).toEqual(["x.pdf"]);
  });
});
