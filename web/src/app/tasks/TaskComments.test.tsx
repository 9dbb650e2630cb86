/**
 * Comments and history of a task against the cloud peer over a real WebSocket; the comment outbox
 * is the data layer's own. Offline is the peer refusing sessions.
 */
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { connect } from "../../services/cloud/cloudSocket";
import type { CloudPeer, PeerFrame } from "../../testing/cloudPeer";
import { useTeamTasksPeer } from "../../testing/teamTasksPeer";
import { TaskCommentComposer, TaskCommentList, TaskHistoryList, commentPieces, insertMention, mentionQuery, useTaskDiscussion } from "./TaskComments";
import type { TaskPerson } from "./taskControls";

const cloud = useTeamTasksPeer();
let peer: CloudPeer;
/** The service's comments and history of task "t-1". */
let comments: PeerFrame[];
let activity: PeerFrame[];

const ME = "u-me";
const PEOPLE: TaskPerson[] = [
  { userId: ME, email: "me@example.org", displayName: "Maja Mé" },
  { userId: "u-ann", email: "ann.lind@example.org", displayName: "Ann Lind" },
  { userId: "u-bo", email: null, displayName: "Bo Ek" },
  { userId: "u-cy", email: "cy@example.org", displayName: null },
  { userId: "u-di", email: "di@example.org", displayName: "Di Ng" },
  { userId: "u-ed", email: "ed@example.org", displayName: "Ed Ros" },
  { userId: "u-fi", email: "fi@example.org", displayName: "Fi Al" },
];

beforeEach(async () => {
  peer = cloud();
  comments = [];
  activity = [];
  peer.handle("task_comment_list", () => ({ type: "task_comment_list", comments }));
  peer.handle("task_activity_list", () => ({ type: "task_activity_list", activity }));
  peer.handle("task_comment_add", ({ frame }) => {
    comments.push({ id: frame.id, author_user_id: ME, author_name: "Maja Mé", body: frame.body, created_at: "2026-06-10T08:00:00Z" });
    return { type: "task_comment_saved" };
  });
  peer.handle("task_comment_edit", () => ({ type: "task_comment_edited" }));
  peer.handle("task_comment_delete", () => ({ type: "task_comment_deleted" }));
  await connect();
});

function Section({ taskId, tab = "comments", people = PEOPLE }: { taskId: string | null; tab?: "comments" | "history"; people?: TaskPerson[] }) {
  const discussion = useTaskDiscussion(taskId);
  return (
    <div>
      {tab === "comments" ? (
        <TaskCommentList discussion={discussion} people={people} myId={ME} locale="en" />
      ) : (
        <TaskHistoryList history={discussion.history} people={people} myId={ME} locale="en" />
      )}
      <TaskCommentComposer taskId={taskId} people={people} myId={ME} onPosted={discussion.reload} />
    </div>
  );
}

const requestsOf = (type: string) => peer.requests.filter((r) => r.type === type);
const composer = () => screen.getByPlaceholderText<HTMLTextAreaElement>("Write a comment… (@name tags a colleague)");
const type = (text: string, caret = text.length) => {
  const area = composer();
  area.focus();
  fireEvent.change(area, { target: { value: text, selectionStart: caret, selectionEnd: caret } });
};
// Each option's name, after its avatar.
const options = () => screen.queryAllByRole("option").map((o) => o.lastElementChild?.textContent);

describe("mentions while writing", () => {
  it("lists everyone but the user, at most five, for an @ at the very start", async () => {
    render(<Section taskId="t-1" />);
    type("@");
    expect(options()).toEqual(["Ann Lind", "Bo Ek", "cy@example.org", "Di Ng", "Ed Ros"]);
    type("@b");
    expect(options()).toEqual(["Bo Ek"]);
    type("@CY");
    expect(options()).toEqual(["cy@example.org"]);
  });

  it.each<[string, string, number, string | null]>([
    ["an address in the text", "mail ann@example.org", 20, null],
    ["after a blank", "hej @an", 7, "an"],
    ["an @ alone", "hej @", 5, ""],
    ["the caret past the word", "hej @an tack", 12, null],
    ["the caret inside the word", "hej @an tack", 6, "a"],
    ["two @ in a row", "hej @@an", 8, null],
  ])("finds the query: %s", (_, text, caret, query) => {
    expect(mentionQuery(text, caret)).toBe(query);
  });

  it("opens nothing for an address written in the text", () => {
    render(<Section taskId="t-1" />);
    type("mail ann@example.org");
    expect(options()).toEqual([]);
  });

  it("inserts a mention in the middle of the text and keeps the rest", () => {
    render(<Section taskId="t-1" />);
    type("Hej @an tack", 7);
    fireEvent.mouseDown(screen.getByRole("option", { name: /Ann Lind/ }));
    expect(composer().value).toBe("Hej @Ann  tack");
    expect(options()).toEqual([]);
    expect(insertMention("klart", 5, "Bo")).toEqual({ text: "klart@Bo ", caret: 9 });
  });

  it("moves the highlight with the arrows around the ends, inserts with Enter and closes with Escape", () => {
    render(<Section taskId="t-1" />);
    type("@");
    const area = composer();
    fireEvent.keyDown(area, { key: "ArrowUp" });
    expect(screen.getByRole("option", { selected: true }).lastElementChild?.textContent).toBe("Ed Ros");
    fireEvent.keyDown(area, { key: "ArrowDown" });
    fireEvent.keyDown(area, { key: "ArrowDown" });
    fireEvent.keyDown(area, { key: "Enter" });
    expect(area.value).toBe("@Bo ");
    type("@Bo @d");
    const outside = vi.fn();
    window.addEventListener("keydown", outside);
    fireEvent.keyDown(area, { key: "Escape" });
    window.removeEventListener("keydown", outside);
    expect([options(), outside.mock.calls.length]).toEqual([[], 0]);
  });
});

describe("comment bodies", () => {
  it.each<[string, Array<[string, boolean]>]>([
    ["Tack @ann, klart", [["Tack ", false], ["@ann,", true], [" klart", false]]],
    ["@ann.lind!) se @okänd", [["@ann.lind!)", true], [" se ", false], ["@okänd", false]]],
    ["fråga @Bo:", [["fråga ", false], ["@Bo:", true]]],
    ["mail ann@example.org", [["mail ann", false], ["@example.org", false]]],
  ])("highlights the known mentions of %j", (body, pieces) => {
    expect(commentPieces(body, PEOPLE).map((p) => [p.text, p.mention])).toEqual(pieces);
  });
});

describe("comments and history from the service", () => {
  it("loads both together, names people, and loads again when the tasks change", async () => {
    comments.push(
      { id: "c1", author_user_id: "u-ann", body: "Tack @bo, klart", created_at: "2026-06-10T08:00:00Z", edited_at: "2026-06-10T09:00:00Z" },
      { id: "c2", author_user_id: ME, body: "Bra", created_at: "not a time" },
      { id: "c3", author_user_id: "u-gone", body: "Hej", created_at: "2026-06-10T08:00:00Z" },
    );
    // The user is not in this list: "Me" stands in.
    render(<Section taskId="t-1" people={PEOPLE.slice(1)} />);
    await screen.findByText("Bra");
    const items = Array.from(document.querySelectorAll(".v2-task-comment"));
    expect(items.map((i) => i.querySelector(".v2-task-comment-author")?.textContent)).toEqual(["Ann Lind", "Me", "Unknown"]);
    expect(items[0]?.querySelector(".v2-task-comment-meta")?.textContent).toMatch(/ · edited$/);
    expect(items[1]?.querySelector(".v2-task-comment-meta")?.textContent).toBe("");
    expect(items[0]?.querySelector(".v2-task-mention")?.textContent).toBe("@bo,");
    // Only the user's own comment offers editing.
    expect(items.map((i) => i.querySelectorAll("button").length)).toEqual([0, 2, 0]);
    expect([requestsOf("task_comment_list").length, requestsOf("task_activity_list").length]).toEqual([1, 1]);
    comments.push({ id: "c4", author_user_id: "u-ann", author_name: "Ann L.", body: "Ny", created_at: "2026-06-10T10:00:00Z" });
    act(() => void window.dispatchEvent(new Event("dariv-tasks-changed")));
    await screen.findByText("Ny");
    expect([requestsOf("task_comment_list").length, requestsOf("task_activity_list").length]).toEqual([2, 2]);
  });

  it("shows the kinds of history", async () => {
    activity.push(
      { id: "a1", actor_user_id: "u-ann", actor_name: "Ann From Service", kind: "created", created_at: "2026-06-10T08:00:00Z" },
      { id: "a2", actor_user_id: "u-bo", kind: "completed" },
      { id: "a3", actor_user_id: ME, kind: "reopened" },
      { id: "a4", actor_user_id: "u-x", kind: "commented" },
      { id: "a5", actor_user_id: "u-cy", kind: "attached", detail: "plan.pdf" },
      { id: "a6", actor_user_id: "u-cy", kind: "attached" },
      { id: "a7", actor_user_id: "u-cy", kind: "attachment_removed", detail: "plan.pdf" },
      { id: "a8", actor_user_id: "u-cy", kind: "attachment_removed" },
      { id: "a9", actor_user_id: "u-cy", kind: "renamed", detail: "renamed it" },
      { id: "a10", actor_user_id: "u-cy", kind: "moved" },
    );
    render(<Section taskId="t-1" tab="history" people={PEOPLE.slice(1)} />);
    await screen.findByText("Ann From Service");
    expect(Array.from(document.querySelectorAll(".v2-task-history-text"), (l) => l.textContent)).toEqual([
      "Ann From Service created the task",
      "Bo Ek marked as done",
      "Me reopened the task",
      "Unknown commented",
      "cy@example.org attached plan.pdf",
      "cy@example.org attached a file",
      "cy@example.org removed the attachment plan.pdf",
      "cy@example.org removed an attachment",
      "cy@example.org renamed it",
      "cy@example.org moved",
    ]);
  });

  it("says so when there are none, and empties the lists when another task is shown", async () => {
    comments.push({ id: "c1", author_user_id: "u-ann", body: "Gammal" });
    const { rerender } = render(<Section taskId="t-1" />);
    await screen.findByText("Gammal");
    peer.handle("task_comment_list", () => null);
    rerender(<Section taskId="t-2" />);
    expect(screen.getByText("No comments yet.")).toBeTruthy();
    rerender(<Section taskId="t-2" tab="history" />);
    expect(screen.getByText("No history.")).toBeTruthy();
  });

  it("posts with Ctrl+Enter, shows an offline comment as Sending… and once after the service stored it", async () => {
    render(<Section taskId="t-1" />);
    type("Första");
    fireEvent.keyDown(composer(), { key: "Enter", ctrlKey: true });
    await waitFor(() => expect(document.querySelector(".v2-task-comment-body")?.textContent).toBe("Första"));
    expect(composer().value).toBe("");
    // The connection drops while the service holds the comment: it waits in the outbox.
    peer.handle("task_comment_add", () => null);
    type("Offline");
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await peer.nextRequest("task_comment_add");
    peer.refuseSessions = true;
    peer.closeSessions();
    await waitFor(() => expect(composer().value).toBe(""));
    await waitFor(() => expect(document.querySelector(".v2-task-comment.is-pending .v2-task-comment-body")?.textContent).toBe("Offline"));
    expect(within(document.querySelector(".v2-task-comment.is-pending") as HTMLElement).getByText("Sending…")).toBeTruthy();
    // The service gets it on the next connection, under the id the comment was written with.
    const queued = JSON.parse(localStorage.getItem("dariv_task_comment_outbox") ?? "[]") as Array<{ id: string; body: string }>;
    comments.push({ id: queued[0]?.id, author_user_id: ME, author_name: "Maja Mé", body: "Offline", created_at: "2026-06-10T08:00:00Z" });
    peer.refuseSessions = false;
    await connect();
    act(() => void window.dispatchEvent(new Event("dariv-tasks-changed")));
    await waitFor(() => expect(screen.queryByText("Sending…")).toBeNull());
    expect(Array.from(document.querySelectorAll(".v2-task-comment-body"), (b) => b.textContent)).toEqual(["Första", "Offline"]);
  });

  it("keeps the text and says so when the service refuses the comment", async () => {
    peer.handle("task_comment_add", ({ fail }) => {
      fail("forbidden");
      return null;
    });
    render(<Section taskId="t-1" />);
    type("  Nej  ");
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await screen.findByText("The server rejected the comment. You may no longer have access to the task.");
    expect(composer().value).toBe("  Nej  ");
    expect(requestsOf("task_comment_add")[0]).toMatchObject({ task_id: "t-1", body: "Nej" });
  });

  it("edits only a changed text, and deletes without asking", async () => {
    comments.push({ id: "c9", author_user_id: ME, body: "Utkast", created_at: "2026-06-10T08:00:00Z" });
    render(<Section taskId="t-1" />);
    await screen.findByText("Utkast");
    fireEvent.click(screen.getByRole("button", { name: "Edit comment" }));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(screen.queryByRole("button", { name: "Save" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Edit comment" }));
    const edit = document.querySelector<HTMLTextAreaElement>(".v2-task-comment-edit textarea") as HTMLTextAreaElement;
    fireEvent.change(edit, { target: { value: " Utkast " } });
    fireEvent.keyDown(edit, { key: "Enter", ctrlKey: true });
    expect(requestsOf("task_comment_edit")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Edit comment" }));
    fireEvent.change(document.querySelector(".v2-task-comment-edit textarea") as HTMLElement, { target: { value: "Färdigt" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(requestsOf("task_comment_edit")).toHaveLength(1));
    expect(requestsOf("task_comment_edit")[0]).toMatchObject({ comment_id: "c9", body: "Färdigt" });
    await waitFor(() => expect(screen.queryByRole("button", { name: "Save" })).toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "Delete comment" }));
    await waitFor(() => expect(requestsOf("task_comment_delete")).toHaveLength(1));
    expect(requestsOf("task_comment_delete")[0]).toMatchObject({ comment_id: "c9" });
  });
});
