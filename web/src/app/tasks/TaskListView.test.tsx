/**
 * The tasks section over the tasks mirror in a real SQLite file, with the cloud peer over a real
 * WebSocket answering the team calls.
 */
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getDb } from "../../core/db/database";
import { connect } from "../../services/cloud/cloudSocket";
import { listLocalTasks, rowToTeamTask, writeTeamTask, type TeamTask } from "../../services/cloud/teamTasks";
import { useCloudUserStore } from "../../stores/cloudUserStore";
import type { CloudPeer, PeerFrame } from "../../testing/cloudPeer";
import { useSqliteHost } from "../../testing/harness";
import { useTeamTasksPeer } from "../../testing/teamTasksPeer";
import { TaskListView } from "./TaskListView";
import { toIsoDate, addDays } from "./taskDates";

useSqliteHost({ migrated: true });
const cloud = useTeamTasksPeer();
let peer: CloudPeer;
let teams: PeerFrame[];
const ME = "u-me";
const MEMBERS: Record<string, PeerFrame[]> = {
  "team-a": [
    { user_id: ME, role: "owner", email: "me@example.org", display_name: "Maja Mé" },
    { user_id: "u-anna", role: "member", email: "anna@example.org", display_name: "Anna Berg" },
  ],
  "team-b": [{ user_id: "u-bo", role: "member", email: "bo@example.org", display_name: "Bo Ek" }],
};

// The list draws only the lines inside its scroller's height, which jsdom lays out as 0: give it a
// screenful so that every line of these short lists is drawn.
beforeEach(() => {
  Object.defineProperty(HTMLElement.prototype, "clientHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains("v2-tasks-list") ? 800 : 0;
    },
  });
});
afterEach(() => {
  delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
});

beforeEach(async () => {
  peer = cloud();
  peer.serveTeamTasks();
  teams = [];
  peer.handle("team_list", () => ({ type: "team_list", teams }));
  peer.handle("team_members", ({ frame }) => ({ type: "team_members", members: MEMBERS[String(frame.team_id)] ?? [] }));
  useCloudUserStore.setState({ user: { id: ME, email: "me@example.org" }, loading: false });
  await connect();
});

async function stored(id: string, over: Record<string, unknown> = {}): Promise<TeamTask> {
  const task = rowToTeamTask({ id, title: id, priority: "low", assignee_user_id: ME, creator_user_id: ME, ...over });
  await writeTeamTask(task, false);
  return task;
}

const onOpenThread = vi.fn();
function show() {
  onOpenThread.mockClear();
  return render(
    <div data-ui="v2">
      <TaskListView onOpenThread={onOpenThread} myAccountIds={["acc-1"]} />
    </div>,
  );
}

const rowTitles = () => Array.from(document.querySelectorAll(".v2-tasks-list [data-task-id] .v2-task-row-title"), (r) => r.textContent);
const selectedRow = () => document.querySelector(".v2-task-row.is-selected")?.getAttribute("data-task-id") ?? null;
const tab = (name: string) => screen.getByRole("tab", { name: new RegExp(`^${name}`) });
const key = (init: KeyboardEventInit, target: EventTarget = window) => act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init })));
const changed = () => act(() => void window.dispatchEvent(new Event("dariv-tasks-changed")));
const teamsLoaded = () => waitFor(() => expect(peer.requests.filter((r) => r.type === "team_members").length).toBeGreaterThanOrEqual(teams.length));

describe("the list", () => {
  it("groups by due date, orders timed before untimed and Ö after Z, and counts open tasks whatever the search", async () => {
    const today = toIsoDate(new Date());
    await stored("Ö", { due_date: today });
    await stored("Z", { due_date: today });
    await stored("timed", { due_date: today, due_time: "10:00" });
    await stored("undated");
    await stored("finished", { done: 1 });
    show();
    await waitFor(() => expect(rowTitles()).toEqual(["timed", "Z", "Ö", "undated"]));
    expect(Array.from(document.querySelectorAll(".v2-task-group"), (g) => g.getAttribute("data-group"))).toEqual(["today", "nodate", "done"]);
    fireEvent.change(screen.getByPlaceholderText("Search task or tag"), { target: { value: "zz" } });
    expect(rowTitles()).toEqual([]);
    expect(tab("Mine").textContent).toBe("Mine4");
    expect(screen.getByText("No tasks match the filter.")).toBeTruthy();
  });

  it("creates a quick-added line as a high-priority task of that member, tagged and due tomorrow", async () => {
    teams = [{ id: "team-a", name: "Alfa", owner_user_id: ME, role: "owner" }];
    show();
    await teamsLoaded();
    key({ key: "n", ctrlKey: true });
    const line = await screen.findByPlaceholderText(/^What needs doing\?/);
    fireEvent.change(line, { target: { value: "Titel @anna #kund !! imorgon" } });
    fireEvent.keyDown(line, { key: "Enter" });
    await waitFor(async () => expect(await listLocalTasks()).toHaveLength(1));
    const [task] = await listLocalTasks();
    expect(task).toMatchObject({
      title: "Titel",
      assigneeUserId: "u-anna",
      tags: ["kund"],
      priority: "high",
      dueDate: toIsoDate(addDays(new Date(), 1)),
      teamId: null,
      creatorUserId: ME,
    });
    // Given to Anna it leaves the "mine" tab, yet the pane shows it.
    await waitFor(() => expect(document.querySelector("[data-task-detail]")?.getAttribute("data-task-detail")).toBe(task?.id));
  });

  it.each<{ what: string; teamList: PeerFrame[]; teamId: string | null }>([
    {
      what: "to the first team",
      teamList: [
        { id: "team-a", name: "Alfa", owner_user_id: ME, role: "owner" },
        { id: "team-b", name: "Beta", owner_user_id: "u-bo", role: "member" },
      ],
      teamId: "team-a",
    },
    { what: "to no team without teams", teamList: [], teamId: null },
  ])("puts a task made on the team tab $what", async ({ teamList, teamId }) => {
    teams = teamList;
    show();
    await teamsLoaded();
    fireEvent.click(tab("Team"));
    fireEvent.click(screen.getByRole("button", { name: /New task/ }));
    const line = await screen.findByPlaceholderText(/^What needs doing\?/);
    fireEvent.change(line, { target: { value: "Gemensam" } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    await waitFor(async () => expect((await listLocalTasks())[0]?.teamId).toBe(teamId));
  });

  it("brings a done task asked for by event into view on its tab, or selects it after the next reload", async () => {
    await stored("mine-open");
    await stored("given", { assignee_user_id: "u-bo", done: 1 });
    show();
    await waitFor(() => expect(rowTitles()).toEqual(["mine-open"]));
    act(() => void window.dispatchEvent(new CustomEvent("dariv-tasks-select", { detail: "given" })));
    await waitFor(() => expect(selectedRow()).toBe("given"));
    expect(tab("Delegated").getAttribute("aria-selected")).toBe("true");
    expect(rowTitles()).toEqual(["given"]);

    act(() => void window.dispatchEvent(new CustomEvent("dariv-tasks-select", { detail: "later" })));
    await stored("later", { due_date: toIsoDate(new Date()) });
    expect(selectedRow()).toBe("given");
    changed();
    await waitFor(() => expect(selectedRow()).toBe("later"));
    expect(tab("Mine").getAttribute("aria-selected")).toBe("true");
  });

  it("takes a request left before it mounted, once", async () => {
    await stored("waiting");
    window.__darivPendingTaskSelect = "waiting";
    const { unmount } = show();
    await waitFor(() => expect(selectedRow()).toBe("waiting"));
    expect(window.__darivPendingTaskSelect).toBeUndefined();
    unmount();
    show();
    await waitFor(() => expect(rowTitles()).toEqual(["waiting"]));
    expect(selectedRow()).toBeNull();
  });

  it.each([["901"], ["319"], ["x"]])("falls back to the default width for a stored %s", async (stored) => {
    localStorage.setItem("v2-tasks-detail-width", stored);
    show();
    await teamsLoaded();
    const handle = screen.getByRole("separator");
    expect([handle.getAttribute("aria-valuenow"), handle.getAttribute("aria-valuemin"), handle.getAttribute("aria-valuemax")]).toEqual(["588", "320", "900"]);
  });

  it("wraps the arrows, keeps Alt+digits for the frame, and leaves the selection to Escape in the search", async () => {
    await stored("a", { due_date: toIsoDate(new Date()) });
    await stored("b");
    show();
    await waitFor(() => expect(rowTitles()).toEqual(["a", "b"]));
    key({ key: "k" });
    expect(selectedRow()).toBe("b");
    key({ key: "ArrowDown" });
    expect(selectedRow()).toBe("a");
    key({ key: "2", altKey: true });
    expect(tab("Mine").getAttribute("aria-selected")).toBe("true");
    key({ key: "2" });
    expect(tab("Team").getAttribute("aria-selected")).toBe("true");
    key({ key: "1" });
    const search = screen.getByPlaceholderText("Search task or tag");
    key({ key: "Escape" }, search);
    expect(selectedRow()).toBe("a");
    key({ key: " " });
    await waitFor(async () => expect((await listLocalTasks()).find((t) => t.id === "a")?.done).toBe(true));
    key({ key: "Escape" });
    expect(selectedRow()).toBeNull();
  });

  it("leaves Escape to the team dialog over it, keeping the selection, and reloads the teams as it closes", async () => {
    teams = [{ id: "team-a", name: "Alfa", owner_user_id: ME, role: "owner" }];
    await stored("a");
    show();
    await teamsLoaded();
    fireEvent.click(await screen.findByText("a"));
    const teamLists = () => peer.requests.filter((r) => r.type === "team_list").length;
    const beforeOpen = teamLists();
    fireEvent.click(screen.getByRole("button", { name: /^Team$/ }));
    await screen.findByRole("dialog", { name: "Team" });
    // The dialog reads the teams as it opens; on a loaded machine that read reaches the peer after
    // the dialog shows, and it is not the one the close must make.
    await waitFor(() => expect(teamLists()).toBe(beforeOpen + 1));
    const listed = teamLists();
    key({ key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Team" })).toBeNull();
    expect(selectedRow()).toBe("a");
    await waitFor(() => expect(teamLists()).toBe(listed + 1));
  });

  it("keeps the lists it has when a reload fails", async () => {
    await stored("kept");
    show();
    await waitFor(() => expect(rowTitles()).toEqual(["kept"]));
    const db = await getDb();
    await db.execute("ALTER TABLE dariv_tasks RENAME TO dariv_tasks_away", []);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    changed();
    await waitFor(() => expect(warn).toHaveBeenCalledWith("[tasks] reading the tasks failed:", expect.anything()));
    warn.mockRestore();
    expect(rowTitles()).toEqual(["kept"]);
    await db.execute("ALTER TABLE dariv_tasks_away RENAME TO dariv_tasks", []);
  });
});

describe("awaiting reply", () => {
  beforeEach(async () => {
    const db = await getDb();
    await db.execute("INSERT INTO accounts (id, email, provider) VALUES ('acc-1', 'me@example.org', 'imap')", []);
    await db.execute("INSERT INTO threads (id, account_id, subject, last_message_at, message_count) VALUES ('th-1', 'acc-1', 'Offert till kund', 1000, 1)", []);
    await db.execute(
      "INSERT INTO follow_up_reminders (id, account_id, thread_id, message_id, remind_at, status) VALUES ('f-1', 'acc-1', 'th-1', 'm-1', $1, 'pending')",
      [Math.floor(Date.now() / 1000) + 3600],
    );
  });

  it("opens the thread from its row and cancels the reminder with its toggle", async () => {
    show();
    const section = await waitFor(() => {
      const found = document.querySelector<HTMLElement>("[data-follow-ups]");
      expect(found).not.toBeNull();
      return found as HTMLElement;
    });
    fireEvent.click(within(section).getByText("Offert till kund"));
    expect(onOpenThread).toHaveBeenCalledWith("acc-1", "th-1");
    fireEvent.click(within(section).getByRole("button", { name: "Mark as done" }));
    await waitFor(() => expect(document.querySelector("[data-follow-ups]")).toBeNull());
    const db = await getDb();
    expect(await db.select("SELECT status FROM follow_up_reminders WHERE id = 'f-1'", [])).toEqual([{ status: "cancelled" }]);
    expect(onOpenThread).toHaveBeenCalledTimes(1);
  });
});
