/**
 * The team dialog against the cloud peer over a real WebSocket; the peer keeps its teams and
 * members here and answers as the service does, failures included.
 */
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { connect } from "../../services/cloud/cloudSocket";
import type { CloudPeer, PeerFrame } from "../../testing/cloudPeer";
import { useSqliteHost } from "../../testing/harness";
import { useTeamTasksPeer } from "../../testing/teamTasksPeer";
import { DELETE_ARM_MS, SAMPLE_TEAM_NAME, TeamDialog } from "./TeamDialog";

useSqliteHost({ migrated: true });
const cloud = useTeamTasksPeer();
let peer: CloudPeer;
let teams: PeerFrame[];
let members: Record<string, PeerFrame[]>;
const ME = "u-me";

beforeEach(async () => {
  peer = cloud();
  teams = [];
  members = {};
  peer.handle("team_list", () => ({ type: "team_list", teams }));
  peer.handle("team_members", ({ frame }) => ({ type: "team_members", members: members[String(frame.team_id)] ?? [] }));
  await connect();
});
afterEach(() => vi.useRealTimers());

const onClose = vi.fn();
function open() {
  onClose.mockClear();
  render(
    <div data-ui="v2">
      <TeamDialog myId={ME} suggestAccountId={null} onClose={onClose} />
    </div>,
  );
}

function ownTeam(role: "owner" | "member" = "owner") {
  teams = [{ id: "T1", name: "Alfa", owner_user_id: role === "owner" ? ME : "u-boss", role }];
  members = {
    T1: [
      { user_id: ME, role, email: "me@example.org", display_name: "Maja Mé" },
      { user_id: "u-boss", role: "owner", email: "boss@example.org", display_name: "Bo Boss" },
      { user_id: "u-ann", role: "member", email: "ann@example.org", display_name: "Ann Lind" },
    ],
  };
}

const card = () => waitFor(() => {
  const found = document.querySelector<HTMLElement>('[data-team-id="T1"]');
  expect(found?.querySelectorAll(".v2-team-member")).toHaveLength(3);
  return found as HTMLElement;
});
const inviteInput = (c: HTMLElement) => within(c).getByPlaceholderText("Invite by name or email");
const requestsOf = (type: string) => peer.requests.filter((r) => r.type === type);

describe("the team dialog", () => {
  it("introduces teams when there is none and creates one with the trimmed name", async () => {
    peer.handle("team_create", ({ frame }) => {
      teams = [{ id: "T9", name: frame.name, owner_user_id: ME, role: "owner" }];
      return { type: "team_saved", team: teams[0] };
    });
    open();
    await screen.findByText(/^Create a team, name it and invite colleagues by email/);
    const name = screen.getByPlaceholderText(`Team name, e.g. ${SAMPLE_TEAM_NAME}`);
    expect((screen.getByRole("button", { name: /Create team/ }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(name, { target: { value: "  Nya teamet " } });
    fireEvent.keyDown(name, { key: "Enter" });
    await waitFor(() => expect(document.querySelector('[data-team-id="T9"]')).not.toBeNull());
    expect(requestsOf("team_create")[0]).toMatchObject({ name: "Nya teamet" });
    expect(screen.getByPlaceholderText("Create another team")).toBeTruthy();
  });

  it("tells when a team could not be created, and forgets it on typing", async () => {
    peer.handle("team_create", () => ({ type: "error", message: "internal" }));
    open();
    const name = await screen.findByPlaceholderText(/^Team name/);
    fireEvent.change(name, { target: { value: "X" } });
    fireEvent.click(screen.getByRole("button", { name: /Create team/ }));
    await screen.findByText("Could not create the team, check your connection.");
    fireEvent.change(name, { target: { value: "Xy" } });
    expect(screen.queryByText("Could not create the team, check your connection.")).toBeNull();
  });

  it.each<{ role: "owner" | "member"; removable: string[]; readOnly: boolean; leave: boolean; remove: boolean }>([
    { role: "owner", removable: ["Ann Lind"], readOnly: false, leave: false, remove: true },
    { role: "member", removable: [], readOnly: true, leave: true, remove: false },
  ])("gives a team's $role the rights of one", async ({ role, removable, readOnly, leave, remove }) => {
    ownTeam(role);
    open();
    const c = await card();
    const withRemove = Array.from(c.querySelectorAll(".v2-team-member"))
      .filter((row) => row.querySelector(".v2-team-remove"))
      .map((row) => row.querySelector(".v2-team-member-name")?.textContent);
    expect(withRemove).toEqual(removable);
    expect((c.querySelector(".v2-team-name") as HTMLInputElement).readOnly).toBe(readOnly);
    expect(within(c).queryByRole("button", { name: "Leave the team" }) !== null).toBe(leave);
    expect(within(c).queryByRole("button", { name: "Delete the team" }) !== null).toBe(remove);
    expect(within(c).getByText("Maja Mé (you)")).toBeTruthy();
  });

  it("invites in lower case, offers a reminder for a pending invitation, and hides it on typing", async () => {
    ownTeam();
    peer.handle("team_invite", () => ({ type: "error", message: "already_invited" }));
    peer.handle("team_invite_remind", () => ({ type: "team_invite_reminded" }));
    open();
    const c = await card();
    fireEvent.change(inviteInput(c), { target: { value: " Eva.Ny@Example.ORG " } });
    fireEvent.keyDown(inviteInput(c), { key: "Enter" });
    await within(c).findByText(/already has a pending invite/);
    expect(requestsOf("team_invite")[0]).toMatchObject({ team_id: "T1", email: "eva.ny@example.org" });
    expect(within(c).getByText("eva.ny@example.org already has a pending invite and will join automatically on their first sign-in to Dariv.")).toBeTruthy();
    expect((inviteInput(c) as HTMLInputElement).value).toBe("");
    fireEvent.change(inviteInput(c), { target: { value: "e" } });
    expect(within(c).queryByRole("button", { name: "Send reminder" })).toBeNull();

    fireEvent.change(inviteInput(c), { target: { value: "eva.ny@example.org" } });
    fireEvent.click(within(c).getByRole("button", { name: "Invite" }));
    fireEvent.click(await within(c).findByRole("button", { name: "Send reminder" }));
    await within(c).findByText("Reminder sent to eva.ny@example.org.");
    expect(within(c).queryByRole("button", { name: "Send reminder" })).toBeNull();
  });

  it.each<{ what: string; answer: PeerFrame; text: string }>([
    { what: "a colleague with an account", answer: { type: "team_invited", status: "linked", member: { user_id: "u-new", email: "ny@example.org" } }, text: "ny@example.org has an Dariv account and is now in the team." },
    { what: "an address already in the team", answer: { type: "error", message: "already_member" }, text: "ny@example.org is already in the team." },
    { what: "a refusal", answer: { type: "error", message: "forbidden" }, text: "The invitation could not be sent." },
  ])("tells the outcome of inviting $what", async ({ answer, text }) => {
    ownTeam();
    peer.handle("team_invite", () => answer);
    open();
    const c = await card();
    fireEvent.change(inviteInput(c), { target: { value: "ny@example.org" } });
    fireEvent.click(within(c).getByRole("button", { name: "Invite" }));
    await within(c).findByText(text);
  });

  it("arms deleting for four seconds, and keeps a team with open tasks, naming their number", async () => {
    ownTeam();
    peer.handle("team_delete", () => ({ type: "error", message: "open_tasks", count: 3 }));
    open();
    const c = await card();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.click(within(c).getByRole("button", { name: "Delete the team" }));
    expect(within(c).getByRole("button", { name: "Click again to delete the team" })).toBeTruthy();
    act(() => vi.advanceTimersByTime(DELETE_ARM_MS + 1));
    fireEvent.click(within(c).getByRole("button", { name: "Delete the team" }));
    vi.useRealTimers();
    expect(requestsOf("team_delete")).toHaveLength(0);
    fireEvent.click(within(c).getByRole("button", { name: "Click again to delete the team" }));
    await within(c).findByText("The team has 3 open tasks. Complete or move them first.");
    expect(document.querySelector('[data-team-id="T1"]')).not.toBeNull();
  });

  it("closes on Escape typed in one of its inputs", async () => {
    ownTeam();
    open();
    const c = await card();
    act(() => void inviteInput(c).dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
