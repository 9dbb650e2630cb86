import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { Button } from "./Button";
import { Modal } from "./Modal";
import { PromptDialog, type PromptField } from "./PromptDialog";

const escape = () => fireEvent.keyDown(document, { key: "Escape" });

describe("Modal", () => {
  it("listens for Escape only while open", () => {
    const onClose = vi.fn();
    const add = vi.spyOn(document, "addEventListener");
    const { rerender } = render(<Modal isOpen={false} onClose={onClose} title="Hidden" />);
    expect(add.mock.calls.filter(([type]) => type === "keydown")).toHaveLength(0);
    escape();
    expect(onClose).not.toHaveBeenCalled();

    rerender(<Modal isOpen onClose={onClose} title="Shown" />);
    escape();
    expect(onClose).toHaveBeenCalledTimes(1);

    rerender(<Modal isOpen={false} onClose={onClose} title="Shown" />);
    escape();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("closes every open modal on one Escape: no stack", () => {
    const first = vi.fn();
    const second = vi.fn();
    render(
      <>
        <Modal isOpen onClose={first} title="First" />
        <Modal isOpen onClose={second} title="Second" />
      </>,
    );
    escape();
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([1, 1]);
  });

  it.each([
    { dismissOnBackdrop: undefined, closes: true },
    { dismissOnBackdrop: true, closes: true },
    { dismissOnBackdrop: false, closes: false },
  ])("backdrop click with dismissOnBackdrop $dismissOnBackdrop closes: $closes", ({ dismissOnBackdrop, closes }) => {
    const onClose = vi.fn();
    render(<Modal isOpen onClose={onClose} title="T" dismissOnBackdrop={dismissOnBackdrop} />);
    fireEvent.click(screen.getByTestId("modal-backdrop"));
    expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
    // Escape and "×" close whatever the backdrop does.
    escape();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledTimes(closes ? 3 : 2);
  });

  it("a click inside the panel does not close it", () => {
    const onClose = vi.fn();
    render(
      <Modal isOpen onClose={onClose} title="T">
        <p>Body</p>
      </Modal>,
    );
    fireEvent.click(screen.getByText("Body"));
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    { name: "the default header", renderHeader: undefined, header: true, heading: "Title" },
    { name: "an empty element", renderHeader: <></>, header: false, heading: null },
    { name: "a function giving null", renderHeader: () => null, header: false, heading: null },
    { name: "a custom header", renderHeader: () => <h3>Own</h3>, header: false, heading: "Own" },
  ])("renderHeader as $name", ({ renderHeader, header, heading }) => {
    render(<Modal isOpen onClose={() => {}} title="Title" renderHeader={renderHeader} />);
    expect(screen.queryByRole("button", { name: "Close" }) !== null).toBe(header);
    const dialog = screen.getByRole("dialog");
    expect(dialog.querySelector("h2, h3")?.textContent ?? null).toBe(heading);
  });

  it("portals to the body, carries the kit root and the panel classes", () => {
    const { container } = render(
      <div style={{ overflow: "hidden" }}>
        <Modal isOpen onClose={() => {}} title="T" width="w-96" zIndex="z-40" panelClassName="extra" />
      </div>,
    );
    const dialog = screen.getByRole("dialog");
    expect(container.contains(dialog)).toBe(false);
    expect(dialog.parentElement?.parentElement).toBe(document.body);
    // The transition adds its own "modal-…" classes after these.
    expect(dialog.parentElement?.className).toMatch(/^kit-root fixed inset-0 flex items-center justify-center z-40( |$)/);
    expect(dialog.className).toBe("relative bg-bg-primary border border-border-primary rounded-lg glass-modal w-96 extra");
  });

  it("keeps right-clicks inside: neither the holding view nor the document sees them", () => {
    const onView = vi.fn();
    const onDocument = vi.fn();
    document.addEventListener("contextmenu", onDocument);
    try {
      render(
        <div onContextMenu={onView}>
          <Modal isOpen onClose={() => {}} title="T">
            <span>Inside</span>
          </Modal>
        </div>,
      );
      fireEvent.contextMenu(screen.getByText("Inside"));
      expect(onView).not.toHaveBeenCalled();
      expect(onDocument).not.toHaveBeenCalled();
    } finally {
      document.removeEventListener("contextmenu", onDocument);
    }
  });

  it("unmounts the content after the exit transition, so a reopened modal starts fresh", async () => {
    function Counter() {
      const [n, setN] = useState(0);
      return <button onClick={() => setN(n + 1)}>count {n}</button>;
    }
    const { rerender } = render(
      <Modal isOpen onClose={() => {}} title="T">
        <Counter />
      </Modal>,
    );
    fireEvent.click(screen.getByText("count 0"));
    expect(screen.getByText("count 1")).toBeTruthy();
    rerender(
      <Modal isOpen={false} onClose={() => {}} title="T">
        <Counter />
      </Modal>,
    );
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    rerender(
      <Modal isOpen onClose={() => {}} title="T">
        <Counter />
      </Modal>,
    );
    expect(screen.getByText("count 0")).toBeTruthy();
  });
});

describe("Button", () => {
  it.each([
    {
      props: {},
      classes:
        "inline-flex items-center justify-center font-medium rounded-md transition-colors disabled:opacity-50 disabled:cursor-not-allowed text-text-secondary hover:text-text-primary hover:bg-bg-hover px-3 py-1.5 text-xs gap-1.5",
    },
    { props: { variant: "primary", size: "md" }, tail: "text-white bg-accent hover:bg-accent-hover px-4 py-2 text-sm gap-2" },
    { props: { variant: "danger", size: "xs", iconOnly: true }, tail: "text-white bg-danger hover:bg-red-700 p-1" },
    {
      props: { variant: "ghost", iconOnly: true, className: "ml-auto" },
      tail: "text-text-tertiary hover:text-text-primary hover:bg-bg-hover p-1.5 ml-auto",
    },
  ] as const)("$props", ({ props, ...want }) => {
    render(<Button {...props}>Go</Button>);
    const cls = screen.getByRole("button").className;
    if ("classes" in want) expect(cls).toBe(want.classes);
    else expect(cls.endsWith(` ${want.tail}`)).toBe(true);
  });

  it("shows the icon before the label and passes attributes and ref through", () => {
    const ref = { current: null as HTMLButtonElement | null };
    const onClick = vi.fn();
    render(
      <Button ref={ref} icon={<svg data-testid="icon" />} type="submit" title="Send" data-x="1" onClick={onClick} disabled>
        Send
      </Button>,
    );
    const button = screen.getByRole("button") as HTMLButtonElement;
    expect(ref.current).toBe(button);
    expect(button.firstElementChild?.getAttribute("data-testid")).toBe("icon");
    expect([button.getAttribute("type"), button.title, button.dataset.x, button.disabled]).toEqual(["submit", "Send", "1", true]);
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
  });
});

describe("PromptDialog", () => {
  const ONE: PromptField[] = [{ key: "name", label: "Name", placeholder: "Label name", defaultValue: "Work" }];
  const TWO: PromptField[] = [
    { key: "name", label: "Name" },
    { key: "note", label: "Note", required: false },
  ];

  function open(fields: PromptField[], isOpen = true) {
    const onSubmit = vi.fn();
    const onClose = vi.fn();
    const view = render(<PromptDialog isOpen={isOpen} onClose={onClose} onSubmit={onSubmit} title="Label" fields={fields} />);
    const rerender = (next: boolean) =>
      view.rerender(<PromptDialog isOpen={next} onClose={onClose} onSubmit={onSubmit} title="Label" fields={fields} />);
    return { onSubmit, onClose, rerender };
  }
  const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
  const save = () => screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;

  it("a field of blanks keeps submit disabled and Enter ignored", () => {
    const { onSubmit, onClose } = open(ONE);
    fireEvent.change(input("Name"), { target: { value: "   " } });
    expect(save().disabled).toBe(true);
    fireEvent.keyDown(input("Name"), { key: "Enter" });
    fireEvent.click(save());
    expect(onSubmit).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("Enter in a valid one-field dialog submits the untrimmed value, then closes", () => {
    const { onSubmit, onClose } = open(ONE);
    fireEvent.change(input("Name"), { target: { value: "  Travel " } });
    const enter = fireEvent.keyDown(input("Name"), { key: "Enter" });
    expect(enter).toBe(false); // default suppressed
    expect(onSubmit).toHaveBeenCalledWith({ name: "  Travel " });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onSubmit.mock.invocationCallOrder[0]).toBeLessThan(onClose.mock.invocationCallOrder[0]!);
  });

  it("Enter does nothing with two fields; an optional field may stay empty", () => {
    const { onSubmit } = open(TWO);
    fireEvent.change(input("Name"), { target: { value: "Trip" } });
    fireEvent.keyDown(input("Name"), { key: "Enter" });
    expect(onSubmit).not.toHaveBeenCalled();
    fireEvent.click(save());
    expect(onSubmit).toHaveBeenCalledWith({ name: "Trip", note: "" });
  });

  it("a reopened dialog shows the defaults again, not what was typed before the cancel", () => {
    const { onClose, rerender } = open(ONE);
    fireEvent.change(input("Name"), { target: { value: "Typed" } });
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onClose).toHaveBeenCalledTimes(1);
    rerender(false);
    rerender(true);
    expect(input("Name").value).toBe("Work");
    expect(input("Name").placeholder).toBe("Label name");
  });

  it("focuses the first field 50 ms after opening, and not at all when closed first", () => {
    vi.useFakeTimers();
    try {
      const first = open(TWO);
      act(() => vi.advanceTimersByTime(49));
      expect(document.activeElement).not.toBe(input("Name"));
      act(() => vi.advanceTimersByTime(1));
      expect(document.activeElement).toBe(input("Name"));
      act(() => (document.activeElement as HTMLElement).blur());

      first.rerender(false);
      first.rerender(true);
      first.rerender(false);
      act(() => vi.advanceTimersByTime(100));
      expect(document.activeElement).toBe(document.body);
    } finally {
      vi.useRealTimers();
    }
  });
});
