/**
 * The owner and CC pickers against the cloud peer over a real WebSocket, with the tasks mirror and
 * the address book in a real SQLite file.
 */
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import { getDb } from "../../core/db/database";
import { connect } from "../../services/cloud/cloudSocket";
import { getLocalTask, rowToTeamTask, writeTeamTask, type Team, type TeamTask } from "../../services/cloud/teamTasks";
import type { CloudPeer } from "../../testing/cloudPeer";
import { useSqliteHost } from "../../testing/harness";
import { useTeamTasksPeer } from "../../testing/teamTasksPeer";
import { SUGGEST_DELAY_MS, TaskCcPicker, TaskOwnerPicker, isCompleteAddress } from "./TaskPeoplePickers";
import type { TaskPerson } from "./taskControls";

useSqliteHost({ migrated: true });
const cloud = useTeamTasksPeer();
let peer: CloudPeer;

const TEAMS: Team[] = [{ id: "team-1", name: "Säljteamet", ownerUserId: "u-ann", role: "member" }];
const MEMBERS: TaskPerson[] = [
  { userId: "u-ann", email: "Ann.Lind@example.org", displayName: "Ann Lind", role: "owner" },
  { userId: "u-bo", email: "bo@example.org", displayName: "Bo Ek", role: "member" },
];
// The pane's list: the members and the task's own creator from outside the teams.
const PEOPLE: TaskPerson[] = [...MEMBERS, { userId: "u-out", email: "kund@extern.se", displayName: "Kim Kund", role: "external" }];

beforeEach(async () => {
  peer = cloud();
  peer.serveTeamTasks();
  const db = await getDb();
  await db.execute("INSERT INTO contacts (id, email, display_name, frequency) VALUES ($1, $2, $3, $4)", ["c1", "anna@kontakt.se", "Anna Kontakt", 5]);
});

async function storedTask(over: Record<string, unknown> = {}): Promise<TeamTask> {
  const task = rowToTeamTask({ id: "t-1", title: "Offert", priority: "med", ...over });
  await writeTeamTask(task, false);
  return task;
}

const input = () => screen.getByRole<HTMLInputElement>("textbox");
const typeIn = (text: string) => fireEvent.change(input(), { target: { value: text } });
const enter = () => fireEvent.keyDown(input(), { key: "Enter" });
const optionLabels = () => Array.from(document.querySelectorAll(".v2-task-person-label"), (l) => l.textContent);
const notes = () => Array.from(document.querySelectorAll(".v2-task-picker-note, .v2-task-message"), (n) => n.textContent);
/** Long enough for a suggestion asked after the pause to have come back, had it been asked. */
const pastSuggestionDelay = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, SUGGEST_DELAY_MS * 4)));
const requestsOf = (type: string) => peer.requests.filter((r) => r.type === type);

function owner(task: TeamTask, onClose = vi.fn()) {
  render(<TaskOwnerPicker task={task} members={MEMBERS} teams={TEAMS} people={PEOPLE} suggestAccountId={null} onClose={onClose} />);
  return onClose;
}

it.each<[string, boolean]>([
  ["a@b.se", true],
  ["förnamn.efternamn@företag.co.uk", true],
  ["a@b", false],
  ["@b.se", false],
  ["a@b.", false],
  ["a b@c.se", false],
  ["a@@b.se", false],
])("%s is a complete address: %s", (text, complete) => {
  expect(isCompleteAddress(text)).toBe(complete);
});

describe("the owner picker", () => {
  it("assigns a known address typed in capitals directly, and sends an unknown one lower-cased", async () => {
    const task = await storedTask();
    await connect();
    peer.handle("task_assignee_resolve", ({ frame }) => ({ type: "assignee_resolved", status: "linked", user: { user_id: "u-new", email: frame.email } }));
    const onClose = owner(task);
    typeIn("ANN.LIND@EXAMPLE.ORG");
    expect(optionLabels()).toEqual(["Ann Lind"]);
    enter();
    await waitFor(async () => expect((await getLocalTask("t-1"))?.assigneeUserId).toBe("u-ann"));
    expect([onClose.mock.calls.length, requestsOf("task_assignee_resolve").length]).toEqual([1, 0]);

    cleanup();
    const again = owner((await getLocalTask("t-1")) as TeamTask);
    typeIn("  Ny.Person@Example.ORG ");
    expect(optionLabels()[0]).toBe("ny.person@example.org");
    enter();
    await waitFor(async () => expect((await getLocalTask("t-1"))?.assigneeUserId).toBe("u-new"));
    expect(requestsOf("task_assignee_resolve")[0]).toMatchObject({ email: "ny.person@example.org" });
    expect(again).toHaveBeenCalledTimes(1);
  });

  it("offers only members on a team task, names the team, and saves nothing for an outside address", async () => {
    const task = await storedTask({ team_id: "team-1", assignee_user_id: "u-bo" });
    const onClose = owner(task);
    expect(input().placeholder).toBe("Search the team…");
    expect(optionLabels()).toEqual(["Ann Lind", "Bo Ek"]);
    expect(document.querySelector('[aria-current="true"] .v2-task-person-label')?.textContent).toBe("Bo Ek");
    typeIn("anna@kontakt.se");
    await pastSuggestionDelay();
    expect(optionLabels()).toEqual([]);
    enter();
    expect(notes()).toEqual([
      "No member matches.",
      "This task belongs to Säljteamet, only members can be assigned. Change Belongs to Personal to assign someone outside.",
      "This task belongs to a team, only members can be assigned. Invite the person to the team, or change Belongs to Personal.",
    ]);
    await backgroundSettledForTests();
    expect((await getLocalTask("t-1"))?.assigneeUserId).toBe("u-bo");
    expect([onClose.mock.calls.length, peer.requests.length]).toEqual([0, 0]);
  });

  it("keeps the picker open with the invitation note for an owner without an account, showing the new owner", async () => {
    const task = await storedTask();
    await connect();
    peer.handle("task_assignee_resolve", ({ frame }) => ({ type: "assignee_resolved", status: "invited", user: { user_id: "u-inv", email: frame.email, display_name: null } }));
    const onClose = owner(task);
    typeIn("ny@firma.se");
    enter();
    await screen.findByText("ny@firma.se does not have an Dariv account yet. The task is waiting and they get a mail with a getting-started link.");
    const saved = await getLocalTask("t-1");
    expect([saved?.assigneeUserId, saved?.assigneeEmail, input().value, onClose.mock.calls.length]).toEqual(["u-inv", "ny@firma.se", "", 0]);
  });

  it("says when the service could not be asked, and changes nothing", async () => {
    const task = await storedTask({ assignee_user_id: "u-bo" });
    await connect();
    peer.handle("task_assignee_resolve", ({ fail }) => {
      fail("internal");
      return null;
    });
    owner(task);
    typeIn("ny@firma.se");
    enter();
    await screen.findByText("Could not assign, please try again.");
    expect((await getLocalTask("t-1"))?.assigneeUserId).toBe("u-bo");
    typeIn("ny@firma");
    expect(notes()).toEqual(["No match. Type the full email address to assign."]);
  });

  it("clears the owner with No owner and ignores text that is no address", async () => {
    const task = await storedTask({ assignee_user_id: "u-bo", assignee_email: "bo@example.org" });
    const onClose = owner(task);
    typeIn("inte en adress");
    enter();
    expect([notes(), onClose.mock.calls.length]).toEqual([["No match. Type the full email address to assign."], 0]);
    fireEvent.click(screen.getByRole("button", { name: "No owner" }));
    await waitFor(async () => expect((await getLocalTask("t-1"))?.assigneeUserId).toBeNull());
    expect([(await getLocalTask("t-1"))?.assigneeEmail, onClose.mock.calls.length]).toEqual([null, 1]);
  });

  it("shows neither suggestions nor the no-match note for one character, and address-book people from two", async () => {
    owner(await storedTask());
    typeIn("q");
    await pastSuggestionDelay();
    expect([optionLabels(), notes()]).toEqual([[], []]);
    typeIn("an");
    // The address book is asked only once the typing has paused.
    expect(optionLabels()).toEqual(["Ann Lind"]);
    await waitFor(() => expect(optionLabels()).toEqual(["Ann Lind", "Anna Kontakt"]));
    expect(document.querySelectorAll(".v2-task-badge")).toHaveLength(1);
  });
});

describe("the CC picker", () => {
  function cc(task: TeamTask, onClose = vi.fn()) {
    render(<TaskCcPicker task={task} people={PEOPLE} suggestAccountId={null} onClose={onClose} />);
    return onClose;
  }

  it("leaves out people already in CC, also as a typed address, and always shows the footnote", async () => {
    const task = await storedTask({ cc: [{ user_id: "u-ann", email: "ann.lind@example.org", display_name: "Ann Lind" }] });
    const onClose = cc(task);
    expect(optionLabels()).toEqual(["Bo Ek", "Kim Kund"]);
    typeIn("ANN.LIND@example.org");
    expect(optionLabels()).toEqual([]);
    enter();
    expect(notes()).toEqual([
      "No match. Type the full email address to add.",
      "CC can see the task and gets an email when it is resolved or when they are @-mentioned.",
    ]);
    await backgroundSettledForTests();
    expect([peer.requests.length, onClose.mock.calls.length]).toEqual([0, 0]);
  });

  it.each<[string, "linked" | "invited" | "fail", string[], number]>([
    ["a linked person closes the picker", "linked", ["CC can see the task and gets an email when it is resolved or when they are @-mentioned."], 1],
    [
      "an invited person keeps it open with the note",
      "invited",
      [
        "ny@firma.se does not have an Dariv account yet. They will get an email with a getting-started link and see the task right away on their first sign-in.",
        "CC can see the task and gets an email when it is resolved or when they are @-mentioned.",
      ],
      0,
    ],
    ["a refusal says so", "fail", ["Could not add CC, try again.", "CC can see the task and gets an email when it is resolved or when they are @-mentioned."], 0],
  ])("adds a typed address: %s", async (_, outcome, shown, closes) => {
    const task = await storedTask();
    await connect();
    peer.handle("task_cc_add", ({ frame, fail }) => {
      if (outcome === "fail") {
        fail("forbidden");
        return null;
      }
      const cced = { ...frame, id: "t-1", title: "Offert", cc: [{ user_id: "u-cc", email: frame.email }] };
      return { type: "task_cc_saved", status: outcome, task: cced };
    });
    const onClose = cc(task);
    typeIn(" Ny@Firma.se");
    expect(optionLabels()[0]).toBe("ny@firma.se");
    enter();
    await waitFor(() => expect(notes()).toEqual(shown));
    expect(requestsOf("task_cc_add")[0]).toMatchObject({ task_id: "t-1", email: "ny@firma.se" });
    expect(onClose).toHaveBeenCalledTimes(closes);
    if (outcome !== "fail") expect((await getLocalTask("t-1"))?.cc.map((c) => c.email)).toEqual(["ny@firma.se"]);
  });

  it("adds an address-book contact by a click", async () => {
    const task = await storedTask();
    await connect();
    peer.handle("task_cc_add", () => ({ type: "task_cc_saved", status: "linked" }));
    const onClose = cc(task);
    typeIn("kontakt");
    await waitFor(() => expect(optionLabels()).toEqual(["Anna Kontakt"]));
    fireEvent.click(screen.getByRole("button", { name: /Anna Kontakt/ }));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(requestsOf("task_cc_add")[0]).toMatchObject({ email: "anna@kontakt.se" });
  });
});
