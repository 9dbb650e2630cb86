import { act, fireEvent, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { describe, expect, it, vi } from "vitest";
import { CatalogueProvider } from "../../../locales";
import { UnsubscribeConfirm, type UnsubscribeConfirmHandle } from "./UnsubscribeConfirm";

describe("the unsubscribe chip asked from the keyboard", () => {
  it("shows its question with the confirm button focused, and sends only when that button is pressed", async () => {
    const onConfirm = vi.fn(() => Promise.resolve());
    const chip = createRef<UnsubscribeConfirmHandle>();
    render(<UnsubscribeConfirm ref={chip} target="news@shop.example" onConfirm={onConfirm} />, { wrapper: CatalogueProvider });

    act(() => chip.current?.ask());
    const yes = screen.getByRole("button", { name: "Yes, send" });
    expect(document.body.textContent).toContain("Unsubscribe from news@shop.example?");
    expect(document.activeElement).toBe(yes);
    expect(onConfirm).not.toHaveBeenCalled();

    // Asked again while asking, the question stays and the focus comes back to it.
    screen.getByRole("button", { name: "Cancel" }).focus();
    act(() => chip.current?.ask());
    expect(document.activeElement).toBe(yes);
    expect(onConfirm).not.toHaveBeenCalled();

    await act(async () => fireEvent.click(yes));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    // Once sent, asking again neither asks nor sends.
    act(() => chip.current?.ask());
    expect(document.body.textContent).toBe("Unsubscribe sent to news@shop.example.");
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });
});
