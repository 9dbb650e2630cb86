/**
 * The signed-in cloud user decides which team tasks a team change prunes: with nobody signed in
 * nothing goes; once the store holds a user, that user's own and assigned tasks stay.
 */
import { beforeEach, expect, it } from "vitest";
import { getDb } from "../core/db/database";
import { pruneForeignTeamTasks, rowToTeamTask, writeTeamTask } from "../services/cloud/teamTasks";
import { useSqliteHost } from "../testing/harness";
import { useCloudUserStore } from "./cloudUserStore";

useSqliteHost({ migrated: true });

beforeEach(() => {
  useCloudUserStore.setState({ user: null, loading: false });
});

async function ids(): Promise<string[]> {
  const db = await getDb();
  return (await db.select<{ id: string }>("SELECT id FROM dariv_tasks ORDER BY id")).map((r) => r.id);
}

it("prunes foreign team tasks for the store's user only", async () => {
  for (const [id, creator, assignee] of [
    ["a-mine", "me", null],
    ["b-assigned", "other", "me"],
    ["c-foreign", "other", null],
  ] as const) {
    await writeTeamTask(rowToTeamTask({ id, title: id, team_id: "gone", creator_user_id: creator, assignee_user_id: assignee }), false);
  }
  await pruneForeignTeamTasks([]);
  expect(await ids()).toEqual(["a-mine", "b-assigned", "c-foreign"]);

  useCloudUserStore.setState({ user: { id: "me", email: "me@x.se" } });
  await pruneForeignTeamTasks([]);
  expect(await ids()).toEqual(["a-mine", "b-assigned"]);
});
