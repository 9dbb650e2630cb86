import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useTimeZone } from "../../testing/timeZone";
import { TaskRecurrenceDialog, clampedWhole } from "./TaskRecurrenceDialog";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// Thursday 15 January 2026.
const ANCHOR = "2026-01-15";

function open(rule: string | null = null) {
  const onSave = vi.fn<(rule: string | null) => void>();
  const onClose = vi.fn();
  render(<TaskRecurrenceDialog rule={rule} anchorDate={ANCHOR} locale="en" onSave={onSave} onClose={onClose} />);
  return { onSave, onClose };
}

const click = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));
const option = (name: RegExp) => screen.getByRole("radio", { name });
const tab = (name: string) => fireEvent.click(screen.getByRole("tab", { name }));
// The daily options in order: every day, weekdays only, every n days.
const daily = (index: 0 | 1 | 2) => screen.getAllByRole("radio")[index] as HTMLElement;
const dailyNumber = () => within(daily(2)).getByRole<HTMLInputElement>("spinbutton");

describe("the recurrence dialog", () => {
  useTimeZone("Europe/Stockholm");

  it("saves a weekly rule on the anchor's weekday for a task without a rule, and offers no removal", () => {
    const { onSave } = open();
    expect(screen.queryByRole("button", { name: "Remove recurrence" })).toBeNull();
    expect(screen.getByRole("tab", { name: "Weekly" }).getAttribute("aria-selected")).toBe("true");
    click("Save");
    expect(onSave).toHaveBeenCalledWith("FREQ=WEEKLY;BYDAY=TH");
  });

  it("resets the interval with Every day, and the custom option shows at least 2", () => {
    const { onSave } = open("FREQ=DAILY;INTERVAL=3");
    expect([daily(2).getAttribute("aria-checked"), dailyNumber().value]).toEqual(["true", "3"]);
    fireEvent.click(daily(0));
    expect([daily(0).getAttribute("aria-checked"), daily(2).getAttribute("aria-checked")]).toEqual(["true", "false"]);
    fireEvent.click(daily(2));
    expect(dailyNumber().value).toBe("2");
    click("Save");
    expect(onSave).toHaveBeenCalledWith("FREQ=DAILY;INTERVAL=2");
  });

  it("keeps an emptied number and clamps one out of range", () => {
    const { onSave } = open("FREQ=DAILY;INTERVAL=3");
    const field = dailyNumber();
    fireEvent.change(field, { target: { value: "" } });
    expect(field.value).toBe("3");
    fireEvent.change(field, { target: { value: "400" } });
    expect(field.value).toBe("365");
    click("Save");
    expect(onSave).toHaveBeenCalledWith("FREQ=DAILY;INTERVAL=365");
  });

  it.each<[string, number, number, number | null]>([
    ["12", 1, 52, 12],
    ["0", 1, 52, 1],
    ["99", 1, 24, 24],
    ["7.9", 1, 10, 7],
    ["abc", 1, 999, null],
    ["", 2, 365, null],
  ])("takes %j within %d..%d as %s", (text, min, max, value) => {
    expect(clampedWhole(text, min, max)).toBe(value);
  });

  it("refuses to take away the last weekday", () => {
    const { onSave } = open("FREQ=WEEKLY;BYDAY=MO,TH");
    click("Monday");
    click("Thursday");
    expect(screen.getByRole("button", { name: "Thursday" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Thursday" }).textContent).toBe("Thu");
    click("Sunday");
    click("Save");
    expect(onSave).toHaveBeenCalledWith("FREQ=WEEKLY;BYDAY=TH,SU");
  });

  it("keeps Save disabled for Until until a date is picked, and shows the date", () => {
    // The picker opens on the current month when no date is chosen yet.
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 0, 10, 9));
    const { onSave } = open("FREQ=WEEKLY;BYDAY=TH");
    fireEvent.click(option(/^Until/));
    expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(true);
    click("31");
    expect(option(/^Until/).textContent).toBe("Until Jan 31, 2026");
    click("Save");
    expect(onSave).toHaveBeenCalledWith("FREQ=WEEKLY;BYDAY=TH;UNTIL=20260131T235959Z");
  });

  it("removes an existing rule, and closes on Cancel, the close button and the layer but not the panel", () => {
    const { onSave, onClose } = open("FREQ=MONTHLY;BYMONTHDAY=15");
    click("Remove recurrence");
    expect(onSave).toHaveBeenCalledWith(null);
    click("Cancel");
    click("Close");
    fireEvent.click(screen.getByRole("dialog"));
    expect(onClose).toHaveBeenCalledTimes(2);
    fireEvent.click(document.querySelector(".v2-task-rec-layer") as HTMLElement);
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it("describes the rule live, anchored on the task's day", () => {
    open("FREQ=WEEKLY;BYDAY=TH");
    const text = () => document.querySelector(".v2-task-rec-description")?.textContent ?? "";
    expect(text()).toMatch(/Thursday/);
    click("Monday");
    expect(text()).toMatch(/Monday and Thursday/);
  });

  // Each case: the clicks and choices after opening, then the rule saved.
  it.each<[string, string | null, () => void, string]>([
    ["weekdays only", null, () => { tab("Daily"); fireEvent.click(option(/^Every weekday/)); }, "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"],
    ["the last weekday of the month", null, () => { tab("Monthly"); fireEvent.click(option(/^The last weekday every/)); }, "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"],
    ["a month day, every other month", null, () => {
      tab("Monthly");
      fireEvent.change(within(option(/^Day/)).getAllByRole("spinbutton")[1] as HTMLElement, { target: { value: "2" } });
      fireEvent.change(within(option(/^Day/)).getAllByRole("spinbutton")[0] as HTMLElement, { target: { value: "31" } });
    }, "FREQ=MONTHLY;BYMONTHDAY=31;INTERVAL=2"],
    ["the third Thursday, chosen by its list", null, () => {
      tab("Monthly");
      const row = screen.getAllByRole("radio")[1] as HTMLElement;
      fireEvent.change(within(row).getAllByRole("combobox")[0] as HTMLElement, { target: { value: "3" } });
    }, "FREQ=MONTHLY;BYDAY=TH;BYSETPOS=3"],
    ["yearly on a weekday in a month, ten times", null, () => {
      tab("Yearly");
      const row = screen.getAllByRole("radio")[1] as HTMLElement;
      fireEvent.change(within(row).getAllByRole("combobox")[2] as HTMLElement, { target: { value: "6" } });
      fireEvent.click(option(/^After/));
    }, "FREQ=YEARLY;BYMONTH=6;BYDAY=TH;BYSETPOS=3;COUNT=10"],
    ["yearly on a month day every second year", "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=8", () => {
      fireEvent.change(screen.getAllByRole("spinbutton")[0] as HTMLElement, { target: { value: "2" } });
    }, "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=8;INTERVAL=2"],
    ["a yearly day typed, choosing its option", "FREQ=YEARLY;BYMONTH=3;BYDAY=MO;BYSETPOS=2", () => {
      fireEvent.change(within(screen.getAllByRole("radio")[0] as HTMLElement).getByRole("spinbutton"), { target: { value: "40" } });
    }, "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=31"],
  ])("saves %s", (_, rule, steps, saved) => {
    const { onSave } = open(rule);
    steps();
    click("Save");
    expect(onSave).toHaveBeenCalledWith(saved);
  });
});
