/**
 * The label editor's contract with the label store: what it sends for each colour choice, when
 * it refuses to save, and how a refusal from the provider shows.
 */
import { cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useLabelStore, type Label, type LabelChanges, type LabelColor } from "../../stores/labelStore";
import { LABEL_COLORS, LabelEditor } from "./LabelEditor";

// A loaded two-core machine can take seconds for one host round trip.
vi.setConfig({ testTimeout: 60_000 });
configure({ asyncUtilTimeout: 30_000 });

const initial = useLabelStore.getState();

interface Calls {
  created: Array<{ name: string; color: LabelColor | undefined; args: number }>;
  updated: Array<{ id: string; changes: LabelChanges }>;
}

/** The store's writes held until `release`, so a test can act while a save runs. */
function recordingStore(fail?: Error) {
  const calls: Calls = { created: [], updated: [] };
  let release: () => void = () => undefined;
  const gate = () =>
    new Promise<void>((resolve, reject) => {
      release = () => (fail ? reject(fail) : resolve());
    });
  useLabelStore.setState({
    createLabel: (...args: unknown[]) => {
      calls.created.push({ name: args[1] as string, color: args[2] as LabelColor | undefined, args: args.length });
      return gate();
    },
    updateLabel: (_accountId, id, changes) => {
      calls.updated.push({ id, changes });
      return gate();
    },
  } as Partial<typeof initial>);
  return { calls, release: () => release() };
}

const label = (patch: Partial<Label> = {}): Label => ({
  id: "L1",
  accountId: "a1",
  name: "Work",
  type: "user",
  colorBg: "#4a86e8",
  colorFg: "#ffffff",
  sortOrder: 0,
  ...patch,
});

const ringed = () => screen.queryAllByRole("button", { pressed: true }).map((b) => b.getAttribute("title"));
const saveButton = () => screen.getByRole("button", { name: /^(Save|Update|Saving\.\.\.)$/ });
const nameField = () => screen.getByPlaceholderText("Label name");

afterEach(() => {
  cleanup();
  useLabelStore.setState(initial, true);
});

describe("LabelEditor", () => {
  let onDone: ReturnType<typeof vi.fn<() => void>>;
  beforeEach(() => {
    onDone = vi.fn<() => void>();
  });

  it("offers 24 swatches after No color, in the palette's order, with the Part's text colours", () => {
    recordingStore();
    render(<LabelEditor accountId="a1" onDone={onDone} />);
    const titles = screen.getAllByRole("button", { pressed: false }).map((b) => b.getAttribute("title")).filter(Boolean);
    expect(titles).toEqual(LABEL_COLORS.map((c) => c.backgroundColor));
    expect(ringed()).toEqual(["No color"]);
    expect(LABEL_COLORS).toHaveLength(24);
    expect(LABEL_COLORS.filter((c) => c.textColor === "#000000")).toHaveLength(14);
  });

  it.each([["" ], ["   "]])("keeps save disabled and Enter idle for the name %j", (name) => {
    const { calls } = recordingStore();
    render(<LabelEditor accountId="a1" onDone={onDone} />);
    fireEvent.change(nameField(), { target: { value: name } });
    expect((saveButton() as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(nameField(), { key: "Enter" });
    expect(calls.created).toHaveLength(0);
  });

  it("sends an explicit null colour when an edited label is set to No color", async () => {
    const { calls, release } = recordingStore();
    render(<LabelEditor accountId="a1" label={label()} onDone={onDone} />);
    expect(ringed()).toEqual(["#4a86e8"]);
    fireEvent.click(screen.getByTitle("No color"));
    fireEvent.click(screen.getByRole("button", { name: "Update" }));
    release();
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    expect(calls.updated).toEqual([{ id: "L1", changes: { name: "Work", color: null } }]);
  });

  it("creates with No color by sending no colour argument at all, and with a swatch by sending its pair", async () => {
    const { calls, release } = recordingStore();
    const { unmount } = render(<LabelEditor accountId="a1" onDone={onDone} />);
    fireEvent.change(nameField(), { target: { value: "  Plain  " } });
    fireEvent.keyDown(nameField(), { key: "Enter" });
    release();
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    unmount();
    render(<LabelEditor accountId="a1" onDone={onDone} />);
    fireEvent.change(nameField(), { target: { value: "Red" } });
    fireEvent.click(screen.getByTitle("#fb4c2f"));
    fireEvent.click(saveButton());
    release();
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(2));
    expect(calls.created).toEqual([
      { name: "Plain", color: undefined, args: 2 },
      { name: "Red", color: { backgroundColor: "#fb4c2f", textColor: "#ffffff" }, args: 3 },
    ]);
  });

  it("keeps a colour from outside the palette: no swatch ringed, saved back unchanged", async () => {
    const { calls, release } = recordingStore();
    render(<LabelEditor accountId="a1" label={label({ colorBg: "#123456", colorFg: "#fedcba" })} onDone={onDone} />);
    expect(ringed()).toEqual([]);
    fireEvent.click(saveButton());
    release();
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    expect(calls.updated[0]?.changes.color).toEqual({ backgroundColor: "#123456", textColor: "#fedcba" });
  });

  it("gives a background without a text colour the text colour #000000", async () => {
    const { calls, release } = recordingStore();
    render(<LabelEditor accountId="a1" label={label({ colorBg: "#16a765", colorFg: null })} onDone={onDone} />);
    fireEvent.click(saveButton());
    release();
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    expect(calls.updated[0]?.changes.color).toEqual({ backgroundColor: "#16a765", textColor: "#000000" });
  });

  it("starts one save for two quick Enters, showing Saving... meanwhile", async () => {
    const { calls, release } = recordingStore();
    render(<LabelEditor accountId="a1" label={label()} onDone={onDone} />);
    fireEvent.keyDown(nameField(), { key: "Enter" });
    fireEvent.keyDown(nameField(), { key: "Enter" });
    expect((await screen.findByRole("button", { name: "Saving..." }) as HTMLButtonElement).disabled).toBe(true);
    release();
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    expect(calls.updated).toHaveLength(1);
  });

  it("cancels on Escape without saving", () => {
    const { calls } = recordingStore();
    render(<LabelEditor accountId="a1" label={label()} onDone={onDone} />);
    expect(document.activeElement).toBe(nameField());
    fireEvent.keyDown(nameField(), { key: "Escape" });
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(calls.updated).toHaveLength(0);
  });

  it.each([
    ["the provider's message", new Error("Label name exists"), "Label name exists"],
    ["a fixed text when the failure has none", new Error(""), "Failed to save label"],
  ])("shows %s on a refused save and stays open for a retry", async (_case, error, text) => {
    const { release } = recordingStore(error);
    render(<LabelEditor accountId="a1" label={label()} onDone={onDone} />);
    fireEvent.change(nameField(), { target: { value: "Renamed" } });
    fireEvent.click(saveButton());
    release();
    expect((await screen.findByRole("alert")).textContent).toContain(text);
    expect(onDone).not.toHaveBeenCalled();
    expect((nameField() as HTMLInputElement).value).toBe("Renamed");
    expect(saveButton().textContent).toBe("Update");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
