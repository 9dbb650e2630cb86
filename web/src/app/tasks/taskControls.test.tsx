/**
 * The shared task controls. Saves go through the real tasks data layer to a real SQLite file; the
 * cloud service is the in-process peer.
 */
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { getLocalTask, rowToTeamTask, writeTeamTask, type TeamTask } from "../../services/cloud/teamTasks";
import { useSqliteHost } from "../../testing/harness";
import { useTeamTasksPeer } from "../../testing/teamTasksPeer";
import { useTimeZone } from "../../testing/timeZone";
import { avatarColor } from "../shared/avatarLook";
import {
  DoneToggle,
  FIELD_SAVE_DELAY_MS,
  MemberAvatar,
  MonthDatePicker,
  SubtaskRow,
  TaskTitleEditor,
  memberName,
  useDebouncedField,
  type TaskPerson,
} from "./taskControls";

useSqliteHost({ migrated: true });
const cloud = useTeamTasksPeer();

beforeEach(() => {
  cloud().serveTeamTasks();
});

const PEOPLE: TaskPerson[] = [
  { userId: "u-ann", email: "ann@example.org", displayName: "Ann Lind" },
  { userId: "u-bo", email: null, displayName: "Bo Ek" },
  { userId: "u-cy", email: "cy@example.org", displayName: null },
];

describe("people by user id", () => {
  it.each<[string | null, string | null]>([
    ["u-ann", "Ann Lind"],
    ["u-cy", "cy@example.org"],
    ["u-zz", null],
    ["", null],
    [null, null],
  ])("names %s as %s", (id, name) => {
    expect(memberName(id, PEOPLE)).toBe(name);
  });

  it.each<[string, string | null, string, string, string | null]>([
    ["a member without e-mail: initials on the id's colour", "u-bo", "BE", avatarColor("u-bo"), "Bo Ek"],
    ["an id not among the members: the id's own initials", "u-42x", "U", avatarColor("u-42x"), null],
  ])("%s", (_, id, initials, colour, title) => {
    const { container } = render(<MemberAvatar userId={id} members={PEOPLE} size={30} />);
    const avatar = container.firstElementChild as HTMLElement;
    expect(avatar.textContent).toBe(initials);
    expect(avatar.style.background).toBe(hexToRgb(colour));
    expect(avatar.style.fontSize).toBe("12px");
    expect(avatar.getAttribute("title")).toBe(title);
  });

  it("draws a member with an address through the shared avatar, and no owner as an empty circle", () => {
    const { container, rerender } = render(<MemberAvatar userId="u-ann" members={PEOPLE} size={14} />);
    const wrap = container.firstElementChild as HTMLElement;
    expect(wrap.title).toBe("Ann Lind");
    const avatar = wrap.querySelector(".v2-avatar") as HTMLElement;
    expect([avatar.textContent, avatar.style.background, avatar.style.width, avatar.style.fontSize]).toEqual([
      "AL",
      hexToRgb(avatarColor("ann@example.org")),
      "14px",
      "8px",
    ]);
    rerender(<MemberAvatar userId={null} members={PEOPLE} />);
    const empty = container.firstElementChild as HTMLElement;
    expect([empty.className, empty.style.width, empty.textContent]).toEqual(["v2-task-avatar-empty", "22px", ""]);
  });
});

function hexToRgb(hex: string): string {
  const n = Number.parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
}

describe("the done toggle", () => {
  it("toggles the task and leaves the row's selection as it was", () => {
    const toggled = vi.fn();
    const selected = vi.fn();
    const { rerender } = render(
      <div role="row" onClick={selected}>
        <DoneToggle done={false} onToggle={toggled} />
      </div>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Mark as done" }));
    expect([toggled.mock.calls.length, selected.mock.calls.length]).toEqual([1, 0]);
    rerender(
      <div role="row" onClick={selected}>
        <DoneToggle done onToggle={toggled} />
      </div>,
    );
    expect(screen.getByRole("button", { name: "Mark as not done" }).querySelector("svg")).not.toBeNull();
  });
});

describe("the month picker", () => {
  useTimeZone("America/Los_Angeles");

  const title = () => document.querySelector(".v2-task-month-title")?.textContent;
  const leadCells = () => Array.from(document.querySelector(".v2-task-month-grid")!.children).filter((c) => c.tagName === "SPAN" && c.textContent === "").length;

  it("opens on the value's month and steps back from January to December of the year before", () => {
    const picked = vi.fn();
    render(<MonthDatePicker value="2026-01-15" locale="en" onSelect={picked} />);
    // 1 January 2026 is a Thursday: three empty cells before it in a week from Monday.
    expect([title(), leadCells(), document.querySelector(".is-value")?.textContent]).toEqual(["January 2026", 3, "15"]);
    fireEvent.click(screen.getByRole("button", { name: "Previous month" }));
    expect([title(), leadCells()]).toEqual(["December 2025", 0]);
    fireEvent.click(screen.getByRole("button", { name: "24" }));
    expect(picked).toHaveBeenCalledWith("2025-12-24");
    fireEvent.click(screen.getByRole("button", { name: "Next month" }));
    fireEvent.click(screen.getByRole("button", { name: "Next month" }));
    expect(title()).toBe("February 2026");
  });

  it("names the month and weekdays in the language, capitalised, and stays put when the value changes", () => {
    const { rerender } = render(<MonthDatePicker value="2026-03-31" locale="sv" onSelect={() => undefined} />);
    expect(title()).toBe("Mars 2026");
    expect(Array.from(document.querySelectorAll(".v2-task-month-weekday"), (w) => w.textContent).join("")).toBe("MTOTFLS");
    rerender(<MonthDatePicker value="2026-07-01" locale="sv" onSelect={() => undefined} />);
    expect(title()).toBe("Mars 2026");
  });
});

function Field({ identity, stored, save }: { identity: string; stored: string; save: (text: string) => void }) {
  const field = useDebouncedField(identity, stored, save);
  return <input aria-label="field" value={field.value} onChange={(e) => field.onChange(e.target.value)} onFocus={field.onFocus} onBlur={field.onBlur} />;
}

describe("debounced text fields", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  });

  it("saves 600 ms after the last change, and at once on blur", () => {
    const save = vi.fn();
    render(<Field identity="t1" stored="old" save={save} />);
    const input = screen.getByLabelText("field");
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: "ne" } });
    act(() => void vi.advanceTimersByTime(FIELD_SAVE_DELAY_MS - 1));
    fireEvent.change(input, { target: { value: "new" } });
    act(() => void vi.advanceTimersByTime(FIELD_SAVE_DELAY_MS - 1));
    expect(save).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1));
    expect(save.mock.calls).toEqual([["new"]]);
    fireEvent.change(input, { target: { value: "newer" } });
    fireEvent.blur(input);
    act(() => void vi.advanceTimersByTime(FIELD_SAVE_DELAY_MS));
    expect(save.mock.calls).toEqual([["new"], ["newer"]]);
  });

  it("keeps the typed text over a service update while typing, and follows updates again after blur", () => {
    const save = vi.fn();
    const { rerender } = render(<Field identity="t1" stored="from service" save={save} />);
    const input = screen.getByLabelText<HTMLInputElement>("field");
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: "typed" } });
    rerender(<Field identity="t1" stored="another device" save={save} />);
    expect(input.value).toBe("typed");
    // Saved, yet still in the field: the user may go on typing.
    act(() => void vi.advanceTimersByTime(FIELD_SAVE_DELAY_MS));
    rerender(<Field identity="t1" stored="yet another" save={save} />);
    expect(input.value).toBe("typed");
    fireEvent.blur(input);
    rerender(<Field identity="t1" stored="later" save={save} />);
    expect([input.value, save.mock.calls]).toEqual(["later", [["typed"]]]);
  });

  it("shows the stored value of another identity and drops what was not yet due", () => {
    const save = vi.fn();
    const { rerender } = render(<Field identity="t1" stored="one" save={save} />);
    const input = screen.getByLabelText<HTMLInputElement>("field");
    fireEvent.change(input, { target: { value: "half" } });
    rerender(<Field identity="t2" stored="two" save={save} />);
    act(() => void vi.advanceTimersByTime(FIELD_SAVE_DELAY_MS));
    expect([input.value, save.mock.calls]).toEqual(["two", []]);
  });

  it("saves what is still due when the field goes away", () => {
    const save = vi.fn();
    const { unmount } = render(<Field identity="t1" stored="one" save={save} />);
    fireEvent.change(screen.getByLabelText("field"), { target: { value: "kept" } });
    unmount();
    expect(save.mock.calls).toEqual([["kept"]]);
  });
});

function task(id: string, over: Record<string, unknown> = {}): TeamTask {
  return rowToTeamTask({ id, title: `Task ${id}`, priority: "med", ...over });
}

/** The detail pane as far as these controls see it: the shown task, chosen from a list. */
function Pane({ tasks }: { tasks: TeamTask[] }) {
  const [shown, setShown] = useState(0);
  const current = tasks[shown] as TeamTask;
  return (
    <div>
      {tasks.map((t, i) => (
        <button key={t.id} onClick={() => setShown(i)}>
          open {t.id}
        </button>
      ))}
      <TaskTitleEditor task={current} />
      {current.subtasks.map((s) => (
        <SubtaskRow key={s.id} task={current} subtask={s} />
      ))}
    </div>
  );
}

describe("the title editor and subtask rows", () => {
  it("saves a title typed just before another task is clicked to the task it was typed in", async () => {
    const a = task("a");
    const b = task("b");
    await writeTeamTask(a, false);
    await writeTeamTask(b, false);
    render(<Pane tasks={[a, b]} />);
    const title = screen.getByRole<HTMLTextAreaElement>("textbox");
    fireEvent.focus(title);
    fireEvent.change(title, { target: { value: "Call the bank" } });
    // A click elsewhere takes the focus first, then selects.
    const other = screen.getByRole("button", { name: "open b" });
    fireEvent.blur(title);
    fireEvent.click(other);
    await vi.waitFor(async () => expect((await getLocalTask("a"))?.title).toBe("Call the bank"));
    expect((await getLocalTask("b"))?.title).toBe("Task b");
    expect(title.value).toBe("Task b");
  });

  it("toggles, renames and deletes a subtask, saving the whole list each time", async () => {
    const subtasks = JSON.stringify([
      { id: "s1", title: "Draft", done: false },
      { id: "s2", title: "Send", done: false },
    ]);
    const stored = task("c", { subtasks_json: subtasks });
    await writeTeamTask(stored, false);
    const { rerender } = render(<Pane tasks={[stored]} />);
    fireEvent.click(screen.getAllByRole("button", { name: "Mark as done" })[0] as HTMLElement);
    await vi.waitFor(async () => expect((await getLocalTask("c"))?.subtasks.map((s) => s.done)).toEqual([true, false]));
    const fresh = (await getLocalTask("c")) as TeamTask;
    rerender(<Pane tasks={[fresh]} />);
    const second = screen.getAllByRole<HTMLInputElement>("textbox")[2] as HTMLInputElement;
    fireEvent.focus(second);
    fireEvent.change(second, { target: { value: "Send it" } });
    fireEvent.blur(second);
    await vi.waitFor(async () => expect((await getLocalTask("c"))?.subtasks.map((s) => [s.title, s.done])).toEqual([["Draft", true], ["Send it", false]]));
    rerender(<Pane tasks={[(await getLocalTask("c")) as TeamTask]} />);
    fireEvent.click(screen.getAllByRole("button", { name: "Delete subtask" })[0] as HTMLElement);
    await vi.waitFor(async () => expect((await getLocalTask("c"))?.subtasks.map((s) => s.title)).toEqual(["Send it"]));
  });
});
