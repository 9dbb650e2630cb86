import { act, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { insertSignature, updateSignature } from "../../core/data/signatures";
import { useAccountStore } from "../../stores/accountStore";
import { useComposerStore } from "../../stores/composerStore";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { SignatureSelector } from "./SignatureSelector";

const host = useSqliteHost({ migrated: true });
captureConsole();
configure({ asyncUtilTimeout: 10_000 });

/**
 * Holds the host's answers to signature reads: each read takes the next gate queued, if any, and
 * is answered only once that gate opens. `seen` counts the reads that reached the host.
 */
function gateSignatureReads() {
  const gates: Array<Promise<void>> = [];
  const state = { seen: 0 };
  host().before("plugin:sql|select", async (args) => {
    if (!String(args.query).includes("FROM signatures")) return;
    state.seen += 1;
    await gates.shift();
  });
  return {
    state,
    hold(): () => void {
      let open!: () => void;
      gates.push(new Promise<void>((resolve) => (open = resolve)));
      return open;
    },
  };
}

// Lets an answered read reach the component.
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 30)));

const signature = (accountId: string, name: string) =>
  insertSignature({ accountId, name, bodyHtml: `<p>${name}</p>`, isDefault: false });

const optionTexts = () => screen.getAllByRole("option").map((o) => o.textContent);

beforeEach(() => {
  useComposerStore.getState().closeComposer();
  useAccountStore.setState({ accounts: [], activeAccountId: "a1" });
});

describe("SignatureSelector", () => {
  it("shows nothing while the account has no active signature", async () => {
    const reads = gateSignatureReads();
    const hidden = await signature("a1", "Hidden");
    await updateSignature(hidden, { isActive: false });
    await signature("a2", "Other account");

    render(<SignatureSelector />);
    act(() => useComposerStore.getState().openComposer());
    await waitFor(() => expect(reads.state.seen).toBe(1));
    await settle();
    expect(screen.queryByRole("combobox")).toBeNull();

    // The same component shows the signature once it is active and the composer opens again.
    await updateSignature(hidden, { isActive: true });
    act(() => useComposerStore.getState().closeComposer());
    act(() => useComposerStore.getState().openComposer());
    await screen.findByRole("combobox");
    expect(optionTexts()).toEqual(["No signature", "Hidden"]);
  });

  it("selects \"No signature\" without a signature id and sets the composer's signature from the choice", async () => {
    const work = await signature("a1", "Work");
    const off = await signature("a1", "Switched off");
    await updateSignature(off, { isActive: false });

    render(<SignatureSelector />);
    act(() => useComposerStore.getState().openComposer());
    const select = await screen.findByRole<HTMLSelectElement>("combobox", { name: "Signature" });
    expect(optionTexts()).toEqual(["No signature", "Work"]);
    expect(select.value).toBe("");

    fireEvent.change(select, { target: { value: work } });
    expect(useComposerStore.getState()).toMatchObject({ signatureId: work, signatureHtml: "<p>Work</p>" });
    expect(select.value).toBe(work);

    fireEvent.change(select, { target: { value: "" } });
    expect(useComposerStore.getState()).toMatchObject({ signatureId: null, signatureHtml: "" });

    // A signature the composer put in by itself shows as chosen.
    act(() => useComposerStore.getState().setSignatureId(work));
    expect(select.value).toBe(work);
  });

  it("drops a load that ends after the composer closed", async () => {
    const reads = gateSignatureReads();
    await signature("a1", "Work");
    const release = reads.hold();

    render(<SignatureSelector />);
    act(() => useComposerStore.getState().openComposer());
    await waitFor(() => expect(reads.state.seen).toBe(1));
    act(() => useComposerStore.getState().closeComposer());
    release();
    await settle();
    expect(screen.queryByRole("combobox")).toBeNull();

    act(() => useComposerStore.getState().openComposer());
    await screen.findByRole("combobox");
  });

  it("drops a load of an account that is no longer the active one", async () => {
    const reads = gateSignatureReads();
    await signature("a1", "First account");
    await signature("a2", "Second account");
    const release = reads.hold();

    render(<SignatureSelector />);
    act(() => useComposerStore.getState().openComposer());
    await waitFor(() => expect(reads.state.seen).toBe(1));
    act(() => useAccountStore.setState({ activeAccountId: "a2" }));
    await screen.findByRole("combobox");
    expect(optionTexts()).toEqual(["No signature", "Second account"]);

    release();
    await settle();
    expect(optionTexts()).toEqual(["No signature", "Second account"]);
  });
});
