// @vitest-environment jsdom
/**
 * Draining the team-task outbox: 1,000 queued task upserts sent in order to the cloud peer over
 * one WebSocket session, each waiting for its "task_saved" before the next goes. Against 1,000
 * plain request/answer round trips of the same frame on the same session, measured in the same
 * run and interleaved in rounds, so that a change in the machine's load falls on both sides alike.
 * Prints both totals, the mean per entry and their ratio.
 */
import { expect, it, vi } from "vitest";
import { WebSocket as WsClient } from "ws";
import { connect, request, resetCloudSocketForTests, type CloudSocketConstructor } from "../src/services/cloud/cloudSocket";
import { drainTaskOutbox, newTaskId, rowToTeamTask, toWireTask, type TaskOutboxEntry } from "../src/services/cloud/teamTasks";
import { startCloudPeer } from "../src/testing/cloudPeer";

const ENTRIES = 1000;
const ROUNDS = 50;
const WARM_UP = 50;

function upserts(count: number): TaskOutboxEntry[] {
  return Array.from({ length: count }, (_, i) => ({
    kind: "upsert",
    task: toWireTask(
      rowToTeamTask({
        id: newTaskId(),
        title: `Task ${i}`,
        notes: "Bring the signed copy",
        due_date: "2026-03-02",
        priority: "med",
        tags_json: '["office","q1"]',
        subtasks_json: JSON.stringify([{ id: "s1", title: "Sign", done: false }]),
      }),
    ),
  }));
}

it("drains the task outbox at the pace of plain round trips", async () => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  const peer = await startCloudPeer();
  vi.stubEnv("VITE_CLOUD_ORIGIN", peer.origin);
  resetCloudSocketForTests(WsClient as unknown as CloudSocketConstructor);
  peer.handle("task_upsert", () => ({ type: "task_saved" }));
  try {
    await connect();
    const drain = async (count: number) => {
      localStorage.setItem("dariv_tasks_outbox", JSON.stringify(upserts(count)));
      const t0 = performance.now();
      const emptied = await drainTaskOutbox();
      const ms = performance.now() - t0;
      if (!emptied) throw new Error("the outbox did not empty");
      return ms;
    };
    const roundTrips = async (count: number) => {
      const frames = upserts(count);
      const t0 = performance.now();
      for (const entry of frames) {
        if (entry.kind !== "upsert") continue;
        const answer = await request("task_upsert", { task: entry.task }, 15_000);
        if (answer.type !== "task_saved") throw new Error(`answer ${String(answer.type)}`);
      }
      return performance.now() - t0;
    };

    await drain(WARM_UP);
    await roundTrips(WARM_UP);
    const sent = peer.requests.length;
    let ours = 0;
    let floor = 0;
    for (let round = 0; round < ROUNDS; round += 1) {
      ours += await drain(ENTRIES / ROUNDS);
      floor += await roundTrips(ENTRIES / ROUNDS);
    }
    expect(peer.requests.length - sent).toBe(2 * ENTRIES);
    expect(JSON.parse(localStorage.getItem("dariv_tasks_outbox") ?? "null")).toEqual([]);

    process.stdout.write(
      `team_tasks: outbox drain of ${ENTRIES} queued task upserts ${ours.toFixed(1)} ms (${((ours / ENTRIES) * 1000).toFixed(0)} µs each), ` +
        `${ENTRIES} plain request/answer round trips on the same session ${floor.toFixed(1)} ms (${((floor / ENTRIES) * 1000).toFixed(0)} µs each), ` +
        `ratio ${(ours / floor).toFixed(2)} (goal: within 1.5)\n`,
    );
  } finally {
    resetCloudSocketForTests();
    vi.unstubAllEnvs();
    await peer.stop();
  }
});
