import { describe, expect, it } from "vitest";
import { rowToTeamTask, type TeamMember, type TeamTask } from "../../services/cloud/teamTasks";
import { flatOrder, groupTasks, listLines, onTab, parseDetailWidth, parseSortKey, stepSelection, taskComparator, type TaskSortKey, type TaskTab } from "./taskListLogic";

const task = (id: string, over: Record<string, unknown> = {}): TeamTask => rowToTeamTask({ id, title: id, priority: "low", ...over });
const MEMBERS: TeamMember[] = [
  { userId: "u-bo", role: "member", email: "bo@example.org", displayName: "Bo Ek" },
  { userId: "u-ann", role: "owner", email: "ann@example.org", displayName: null },
];
const sorted = (sort: TaskSortKey, tasks: TeamTask[]) => [...tasks].sort(taskComparator(sort, MEMBERS)).map((t) => t.id);

describe("the order inside a group", () => {
  it.each<{ what: string; sort: TaskSortKey; tasks: TeamTask[]; order: string[] }>([
    {
      what: "smart: a timed task before the untimed one of its day, undated last",
      sort: "smart",
      tasks: [task("undated"), task("untimed", { due_date: "2026-03-02" }), task("timed", { due_date: "2026-03-02", due_time: "16:00" }), task("earlier", { due_date: "2026-03-01" })],
      order: ["earlier", "timed", "untimed", "undated"],
    },
    {
      what: "smart: equal due keys by priority, then Swedish title order",
      sort: "smart",
      tasks: [task("Ö", { due_date: "2026-03-02" }), task("Z", { due_date: "2026-03-02" }), task("Å-high", { due_date: "2026-03-02", priority: "high" })],
      order: ["Å-high", "Z", "Ö"],
    },
    {
      what: "priority first, then due",
      sort: "priority",
      tasks: [task("low-early", { due_date: "2026-01-01" }), task("med-late", { priority: "med", due_date: "2026-05-01" }), task("med-early", { priority: "med", due_date: "2026-02-01" })],
      order: ["med-early", "med-late", "low-early"],
    },
    {
      what: "assignee: by name, a stranger by raw id, unassigned last",
      sort: "assignee",
      tasks: [task("none"), task("bo", { assignee_user_id: "u-bo" }), task("ann", { assignee_user_id: "u-ann" }), task("stranger", { assignee_user_id: "c-stranger" })],
      order: ["ann", "bo", "stranger", "none"],
    },
    {
      what: "updated: newest first, a missing time last",
      sort: "updated",
      tasks: [task("never"), task("old", { updated_at: "2026-01-01T00:00:00Z" }), task("new", { updated_at: "2026-02-01T00:00:00Z" })],
      order: ["new", "old", "never"],
    },
    { what: "title in Swedish order", sort: "title", tasks: [task("Ö"), task("Ä"), task("Å"), task("Z")], order: ["Z", "Å", "Ä", "Ö"] },
  ])("$what", ({ sort, tasks, order }) => {
    expect(sorted(sort, tasks)).toEqual(order);
  });
});

describe("tabs", () => {
  const me = "u-me";
  it.each<{ what: string; over: Record<string, unknown>; tabs: TaskTab[] }>([
    { what: "assigned to me in a team", over: { assignee_user_id: me, team_id: "T", creator_user_id: "u-bo" }, tabs: ["mine", "team"] },
    { what: "my own personal note", over: { creator_user_id: me }, tabs: ["mine"] },
    { what: "given away by me", over: { creator_user_id: me, assignee_user_id: "u-bo" }, tabs: ["delegated"] },
    { what: "me on CC only", over: { creator_user_id: "u-bo", assignee_user_id: "u-ann", cc_json: JSON.stringify([{ user_id: me }]) }, tabs: ["delegated"] },
    { what: "another team's task under a filter", over: { team_id: "other", assignee_user_id: "u-bo" }, tabs: [] },
  ])("$what", ({ over, tabs }) => {
    const x = task("x", over);
    expect((["mine", "team", "delegated"] as const).filter((tab) => onTab(x, tab, me, tab === "team" && over.team_id === "other" ? "T" : null))).toEqual(tabs);
  });
});

describe("stored choices", () => {
  it.each<[string | null, number]>([
    ["901", 588],
    ["319", 588],
    ["x", 588],
    [null, 588],
    ["320", 320],
    ["712.5", 712.5],
  ])("a stored width %s gives %d", (stored, width) => {
    expect(parseDetailWidth(stored)).toBe(width);
  });

  it.each<[string | null, TaskSortKey]>([
    ["due", "due"],
    ["assignee", "assignee"],
    ["random", "smart"],
    [null, "smart"],
  ])("a stored sort %s gives %s", (stored, sort) => {
    expect(parseSortKey(stored)).toBe(sort);
  });
});

it("steps through the list, wrapping at both ends", () => {
  const order = [task("a"), task("b"), task("c")];
  expect([
    stepSelection(order, "c", 1),
    stepSelection(order, "a", -1),
    stepSelection(order, null, -1),
    stepSelection(order, "gone", 1),
    stepSelection([], null, 1),
  ]).toEqual(["a", "c", "c", "a", null]);
});

describe("the drawn lines", () => {
  const now = new Date(2026, 2, 10, 12);
  const groups = groupTasks(
    [task("late", { due_date: "2026-03-01" }), task("undated"), task("today", { due_date: "2026-03-10" }), task("finished", { done: 1 }), task("also-undated")],
    "title",
    MEMBERS,
    now,
  );
  const shape = (collapsed: string[]) =>
    listLines(groups, new Set(collapsed)).map((line) => (line.kind === "group" ? `${line.bucket}:${line.count}` : line.task.id));

  it.each<{ what: string; collapsed: string[]; lines: string[] }>([
    {
      what: "a header before each non-empty group, empty groups left out",
      collapsed: [],
      lines: ["late:1", "late", "today:1", "today", "nodate:2", "also-undated", "undated", "done:1", "finished"],
    },
    { what: "a folded group keeps its header and count", collapsed: ["done", "nodate"], lines: ["late:1", "late", "today:1", "today", "nodate:2", "done:1"] },
  ])("$what", ({ collapsed, lines }) => {
    expect(shape(collapsed)).toEqual(lines);
    // The keys step through the same tasks the lines show.
    const drawn = listLines(groups, new Set(collapsed)).flatMap((line) => (line.kind === "task" ? [line.task.id] : []));
    expect(drawn).toEqual(flatOrder(groups, new Set(collapsed)).map((t) => t.id));
  });
});
