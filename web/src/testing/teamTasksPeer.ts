import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { WebSocket as WsClient } from "ws";
import { backgroundSettledForTests } from "../core/backgroundWork";
import { resetCloudSocketForTests, type CloudSocketConstructor } from "../services/cloud/cloudSocket";
import { resetTeamTasksForTests } from "../services/cloud/teamTasks";
import { useCloudPeer, type CloudPeer } from "./cloudPeer";

const socket = WsClient as unknown as CloudSocketConstructor;

/**
 * Each test of the file with a fresh cloud peer (`useCloudPeer`), and the cloud session and the team
 * tasks module as a new page has them. Afterwards the views are unmounted and every send the test
 * started has settled: held requests fail "Disconnected" when the session is reset.
 */
export function useTeamTasksPeer(): () => CloudPeer {
  const cloud = useCloudPeer();
  beforeEach(() => {
    resetCloudSocketForTests(socket);
    resetTeamTasksForTests();
  });
  afterEach(async () => {
    cleanup();
    vi.useRealTimers();
    resetCloudSocketForTests(socket);
    await backgroundSettledForTests();
    resetTeamTasksForTests();
  });
  return cloud;
}
