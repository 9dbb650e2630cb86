import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { SyncScope } from "../../core/accounts/accounts";
import { CatalogueProvider } from "../../locales";
import { SyncScopePicker } from "./SyncScopePicker";

function open(initialScope?: SyncScope) {
  const onConfirm = vi.fn();
  const onCancel = vi.fn();
  render(
    <CatalogueProvider>
      <SyncScopePicker email="ann@example.com" onConfirm={onConfirm} onCancel={onCancel} initialScope={initialScope} />
    </CatalogueProvider>,
  );
  const option = (label: string) => screen.getByRole("button", { name: new RegExp(`^${label}`) });
  const selected = () =>
    screen.getAllByRole("button", { pressed: true }).map((b) => b.getAttribute("data-scope"));
  return { onConfirm, onCancel, option, selected };
}

describe("SyncScopePicker", () => {
  it("is a labelled dialog naming the address, starting on Inbox with the focus inside", () => {
    const { selected } = open();
    const dialog = screen.getByRole("dialog", { name: "Choose how Dariv should sync locally" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(dialog.querySelector(".v2-scope-sub-strong")?.textContent).toBe("ann@example.com");
    expect(selected()).toEqual(["inbox"]);
    expect(document.activeElement?.getAttribute("data-scope")).toBe("inbox");
    expect(document.querySelector(".v2-scope-option.is-active")?.getAttribute("data-scope")).toBe("inbox");
  });

  // Each row: the scope it opens with, the keys pressed (on the focused element), the scope confirmed.
  it.each<[SyncScope | undefined, string[], SyncScope]>([
    [undefined, ["Enter"], "inbox"],
    ["all", ["ArrowDown", "Enter"], "inbox"],
    ["all", ["ArrowUp", "Enter"], "year"],
    ["inbox", ["ArrowUp", "Enter"], "all"],
    ["inbox", ["ArrowDown", "ArrowDown", "ArrowDown", "Enter"], "inbox"],
  ])("opened on %s, keys %j confirm %s", (initial, keys, confirmed) => {
    const { onConfirm, onCancel } = open(initial);
    for (const key of keys) fireEvent.keyDown(document.activeElement as Element, { key });
    expect(onConfirm.mock.calls).toEqual([[confirmed]]);
    expect(onCancel).not.toHaveBeenCalled();
  });

  it("confirms the selection on Enter from a footer button instead of clicking it", () => {
    const { onConfirm, onCancel, option } = open();
    fireEvent.click(option("All email"));
    const cancel = screen.getByRole("button", { name: "Cancel" });
    cancel.focus();
    const enter = fireEvent.keyDown(cancel, { key: "Enter" });
    // The default action (the button's click) is suppressed.
    expect(enter).toBe(false);
    expect(onConfirm.mock.calls).toEqual([["all"]]);
    expect(onCancel).not.toHaveBeenCalled();
  });

  it("selects on a click, confirms on a double click with that option, and on Continue", () => {
    const { onConfirm, option, selected } = open("all");
    fireEvent.click(option("Inbox"));
    expect(selected()).toEqual(["inbox"]);
    expect(onConfirm).not.toHaveBeenCalled();

    fireEvent.doubleClick(option("Mail from the last year"));
    expect(onConfirm.mock.calls).toEqual([["year"]]);

    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(onConfirm.mock.calls).toEqual([["year"], ["year"]]);
  });

  it("cancels on Escape and on Cancel, never confirming; a backdrop click does nothing", () => {
    const { onConfirm, onCancel } = open("year");
    const backdrop = document.querySelector(".v2-scope-backdrop") as Element;
    fireEvent.click(backdrop);
    fireEvent.mouseDown(backdrop);
    expect(onCancel).not.toHaveBeenCalled();

    fireEvent.keyDown(document.activeElement as Element, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onCancel).toHaveBeenCalledTimes(2);
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it("follows the main window's dark theme with v2-dark beside v2-scope", () => {
    const root = document.createElement("div");
    root.dataset.ui = "v2";
    root.className = "v2-dark";
    document.body.appendChild(root);
    try {
      open();
      expect(document.querySelector(".v2-scope-backdrop")?.className).toBe("v2-scope-backdrop v2-scope v2-dark");
    } finally {
      root.remove();
    }
  });
});
