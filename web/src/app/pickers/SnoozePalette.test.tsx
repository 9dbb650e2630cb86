import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ComeBackMenu } from "./ComeBackMenu";
import { SnoozePalette, SnoozePicker } from "./SnoozePalette";
import { useTimeZone } from "../../testing/timeZone";

useTimeZone("Europe/Stockholm");

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
  // Wednesday 10 June 2026, 14:30.
  vi.setSystemTime(new Date(2026, 5, 10, 14, 30));
});
afterEach(() => {
  vi.useRealTimers();
});

const nextFrame = () => act(() => vi.advanceTimersToNextFrame());
const input = () => screen.getByPlaceholderText("Type a time, 5pm, next Tuesday, in 2 hrs…");
const rowLabels = () => screen.queryAllByRole("option").map((r) => r.querySelector(".v2-snooze-label")!.textContent);
const activeLabel = () =>
  screen.getAllByRole("option").find((r) => r.getAttribute("aria-selected") === "true")?.querySelector(".v2-snooze-label")
    ?.textContent;
const key = (k: string) => fireEvent.keyDown(input(), { key: k });

/** The frame's side of the palette: a subject while open, cleared on pick or close. */
function Host({ onPick = () => undefined }: { onPick?: (ms: number, label: string) => void }) {
  const [subject, setSubject] = useState<string | null>("Quarterly report");
  return (
    <>
      <button onClick={() => setSubject("Quarterly report")}>open</button>
      <SnoozePalette
        threadSubject={subject}
        onPick={(ms, label) => {
          onPick(ms, label);
          setSubject(null);
        }}
        onClose={() => setSubject(null)}
      />
    </>
  );
}

describe("SnoozePalette", () => {
  it("is one component under both names, and renders nothing while closed", () => {
    expect(SnoozePicker).toBe(SnoozePalette);
    const { container } = render(<SnoozePalette threadSubject={null} onPick={vi.fn()} onClose={vi.fn()} />);
    expect(container.innerHTML).toBe("");
  });

  it("opens as a named dialog with the subject, focusing the field on the next frame", async () => {
    render(<Host />);
    const dialog = screen.getByRole("dialog", { name: "Snooze" });
    expect(dialog.textContent).toContain("Snooze, comes back");
    expect(dialog.querySelector(".v2-snooze-subject")!.textContent).toBe('"Quarterly report"');
    expect(document.activeElement).not.toBe(input());
    await nextFrame();
    expect(document.activeElement).toBe(input());
    expect(rowLabels()).toEqual(["Later today", "This evening", "Tomorrow", "Next week", "In 2 weeks", "Next month"]);
    expect(activeLabel()).toBe("Later today");
    // Only the active row carries the Enter mark.
    expect(screen.getAllByText("↵")).toHaveLength(1);
  });

  it("moves the active row with the arrows, stopping at the ends, and picks it with Enter", () => {
    const onPick = vi.fn();
    render(<Host onPick={onPick} />);
    key("ArrowUp");
    expect(activeLabel()).toBe("Later today");
    for (let i = 0; i < 8; i++) key("ArrowDown");
    expect(activeLabel()).toBe("Next month");
    key("ArrowUp");
    expect(fireEvent.keyDown(input(), { key: "Enter" })).toBe(false); // default suppressed
    expect(onPick).toHaveBeenCalledWith(new Date(2026, 5, 24, 8, 0).getTime(), "In 2 weeks");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows the phrase's rows as typed, from the first one, and the empty text when nothing fits", () => {
    const onPick = vi.fn();
    render(<Host onPick={onPick} />);
    key("ArrowDown");
    key("ArrowDown");
    fireEvent.change(input(), { target: { value: "nästa t" } });
    expect(rowLabels()).toEqual(["Next Tisdag", "Next Torsdag"]);
    expect(activeLabel()).toBe("Next Tisdag");
    fireEvent.change(input(), { target: { value: "xyz" } });
    expect(screen.queryAllByRole("option")).toEqual([]);
    expect(screen.getByText("No matching times.")).toBeTruthy();
    key("Enter");
    key("ArrowDown");
    key("Enter");
    expect(onPick).not.toHaveBeenCalled();
    fireEvent.change(input(), { target: { value: "om 2 tim" } });
    key("Enter");
    expect(onPick).toHaveBeenCalledWith(new Date(2026, 5, 10, 16, 30).getTime(), "In 2 hours");
  });

  it("follows the pointer and picks the clicked row, keeping the focus in the field", async () => {
    const onPick = vi.fn();
    render(<Host onPick={onPick} />);
    await nextFrame();
    const tomorrow = screen.getAllByRole("option")[2]!;
    fireEvent.mouseEnter(tomorrow);
    expect(activeLabel()).toBe("Tomorrow");
    expect(fireEvent.mouseDown(tomorrow)).toBe(false);
    fireEvent.click(within(tomorrow).getByText("Tomorrow"));
    expect(onPick).toHaveBeenCalledWith(new Date(2026, 5, 11, 8, 0).getTime(), "Tomorrow");
  });

  it("closes on Escape and on the backdrop, not on a click in the dialog; reopening starts afresh", async () => {
    render(<Host />);
    fireEvent.click(screen.getByRole("dialog"));
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.change(input(), { target: { value: "om" } });
    const escape = fireEvent.keyDown(input(), { key: "Escape" });
    expect(escape).toBe(false);
    expect(screen.queryByRole("dialog")).toBeNull();

    // Three hours on: the evening has passed the cut-off, and the query is gone.
    vi.setSystemTime(new Date(2026, 5, 10, 17, 30));
    fireEvent.click(screen.getByText("open"));
    expect(input()).toHaveProperty("value", "");
    expect(rowLabels()).toEqual(["Later today", "Tomorrow", "Next week", "In 2 weeks", "Next month"]);
    expect(screen.getAllByRole("option")[0]!.querySelector(".v2-snooze-hint")!.textContent).toBe("20:00");

    fireEvent.click(document.querySelector(".v2-snooze-backdrop")!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps its keys from the window's shortcuts", () => {
    const seen: string[] = [];
    const listener = (e: KeyboardEvent) => seen.push(e.key);
    window.addEventListener("keydown", listener);
    try {
      render(<Host />);
      for (const k of ["ArrowDown", "ArrowUp", "a", "Escape"]) key(k);
    } finally {
      window.removeEventListener("keydown", listener);
    }
    expect(seen).toEqual(["a"]);
  });
});

describe("ComeBackMenu", () => {
  it("lists the standard moments of the time it is drawn, and hands on the clicked one", () => {
    const onPick = vi.fn();
    vi.setSystemTime(new Date(2026, 5, 10, 20, 0));
    render(<ComeBackMenu onPick={onPick} />);
    const menu = screen.getByRole("menu", { name: "Come back…" });
    expect(menu.className).toBe("v2-popover v2-anim-in v2-comeback-menu");
    expect(screen.getAllByRole("menuitem").map((item) => item.textContent)).toEqual([
      "Tomorrowtmrw 08:00",
      "Next weekmån 15 juni 08:00",
      "In 2 weeksons 24 juni 08:00",
      "Next monthons 1 juli 08:00",
    ]);
    fireEvent.click(screen.getByRole("menuitem", { name: /Next week/ }));
    expect(onPick).toHaveBeenCalledWith(new Date(2026, 5, 15, 8, 0).getTime(), "Next week");
  });
});
