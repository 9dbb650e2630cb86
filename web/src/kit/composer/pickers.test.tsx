import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { DatePresetPicker, scheduleSendPresets } from "./pickers";

const at = (p: { timestamp: number }) => new Date(p.timestamp * 1000);

describe("scheduleSendPresets", () => {
  it.each([
    ["a Monday: the Monday of the next week", new Date(2026, 0, 5, 15, 30), new Date(2026, 0, 12, 9)],
    ["a Sunday: the next day", new Date(2026, 0, 4, 23, 0), new Date(2026, 0, 5, 9)],
    ["a Wednesday", new Date(2026, 0, 7, 8, 0), new Date(2026, 0, 12, 9)],
  ])("Monday morning on %s", (_, now, monday) => {
    const [morning, afternoon, mondayMorning] = scheduleSendPresets(now);
    expect(morning!.label).toBe("Tomorrow morning");
    expect(at(morning!)).toEqual(new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 9));
    expect(afternoon!.label).toBe("Tomorrow afternoon");
    expect(at(afternoon!)).toEqual(new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 13));
    expect(afternoon!.detail).toMatch(/ 1:00 PM$/);
    expect(mondayMorning!.label).toBe("Monday morning");
    expect(at(mondayMorning!)).toEqual(monday);
  });
});

describe("DatePresetPicker", () => {
  it("needs both a date and a time for the custom moment", () => {
    const onSelect = vi.fn();
    render(<DatePresetPicker isOpen onClose={() => undefined} title="Schedule send" presets={[]} onSelect={onSelect} submitLabel="Schedule" />);
    const button = screen.getByRole("button", { name: "Schedule" });
    expect(button).toHaveProperty("disabled", true);
    fireEvent.change(screen.getByLabelText("Time"), { target: { value: "" } });
    fireEvent.change(screen.getByLabelText("Date"), { target: { value: "2026-03-02" } });
    expect(button).toHaveProperty("disabled", true);
    fireEvent.change(screen.getByLabelText("Time"), { target: { value: "10:30" } });
    fireEvent.click(button);
    expect(onSelect).toHaveBeenCalledWith(Math.floor(new Date(2026, 2, 2, 10, 30).getTime() / 1000));
  });
});
