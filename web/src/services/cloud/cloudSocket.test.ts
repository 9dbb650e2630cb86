/**
 * The cloud session against the cloud peer over real sockets, with `ws` as the WebSocket the
 * page would have. The long pauses (6 s to connect, reconnect waits up to 30 s, request timeouts)
 * run on vitest's fake timers; the sockets' own events stay real.
 */
import WebSocket from "ws";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startCloudPeer, type CloudPeer } from "../../testing/cloudPeer";
import {
  CloudRequestError,
  connect,
  disconnect,
  forceReconnect,
  getConnectionState,
  onConnectionChange,
  onPush,
  reconnectDelay,
  request,
  resetCloudSocketForTests,
  setWsDarivUserId,
  webviewVersion,
  type CloudConnectionState,
  type CloudFrame,
  type CloudSocketConstructor,
} from "./cloudSocket";

const wsClient = WebSocket as unknown as CloudSocketConstructor;

/** Lets real socket events through (fake timers leave setImmediate alone) until `test` holds. */
async function eventually(test: () => boolean): Promise<void> {
  while (!test()) await new Promise((resolve) => setImmediate(resolve));
}

/** Whether a promise has settled, without waiting for it. */
function watch<T>(promise: Promise<T>): { settled: boolean; promise: Promise<T> } {
  const watched = { settled: false, promise };
  promise.then(
    () => (watched.settled = true),
    () => (watched.settled = true),
  );
  return watched;
}

let peer: CloudPeer;
/** Every state the session reported, with the (fake) time it reported it. */
let states: Array<{ state: CloudConnectionState; at: number }>;
const lastState = () => states[states.length - 1]?.state;

beforeEach(async () => {
  peer = await startCloudPeer();
  vi.stubEnv("VITE_CLOUD_ORIGIN", peer.origin);
  localStorage.clear();
  resetCloudSocketForTests(wsClient);
  states = [];
  onConnectionChange((state) => states.push({ state, at: Date.now() }));
});

afterEach(async () => {
  resetCloudSocketForTests();
  vi.useRealTimers();
  await peer.stop();
});

const fakeTimers = () => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });

/** Runs the fake clock until the session next reports `state`, letting socket events through. */
async function runUntilState(state: CloudConnectionState): Promise<void> {
  const seen = states.length;
  while (!states.slice(seen).some((s) => s.state === state)) {
    await vi.advanceTimersToNextTimerAsync();
    await new Promise((resolve) => setImmediate(resolve));
  }
}

/** Waits for `promise` while running the fake clock in the session's polling steps. */
async function withClock<T>(promise: Promise<T>): Promise<T> {
  const watched = watch(promise);
  while (!watched.settled) {
    await vi.advanceTimersByTimeAsync(150);
    await new Promise((resolve) => setImmediate(resolve));
  }
  return promise;
}

/** The reconnect pauses of the next `n` failed attempts, in ms of the fake clock. */
async function failedAttemptDelays(n: number): Promise<number[]> {
  const delays: number[] = [];
  for (let i = 0; i < n; i += 1) {
    await eventually(() => lastState() === "reconnecting");
    const armed = states[states.length - 1]!.at;
    await runUntilState("connecting");
    delays.push(states.filter((s) => s.state === "connecting").at(-1)!.at - armed);
    await eventually(() => lastState() === "reconnecting");
  }
  return delays;
}

const within25 = (delay: number, base: number) => delay >= base * 0.75 && delay <= base * 1.25;

describe("the cloud session against the cloud peer", () => {
  const cases: Array<[string, () => Promise<void>]> = [
    [
      "a request while the service is unreachable fails after about 6 s and arms no reconnect",
      async () => {
        fakeTimers();
        peer.refuseSessions = true;
        const pending = watch(request("team_list"));
        const failure = expect(pending.promise).rejects.toThrow(/^WebSocket not connected$/);
        await eventually(() => peer.upgrades === 1 && lastState() === "disconnected");
        await vi.advanceTimersByTimeAsync(5_800);
        expect(pending.settled).toBe(false);
        await vi.advanceTimersByTimeAsync(400);
        await failure;
        expect(vi.getTimerCount()).toBe(0);
        await vi.advanceTimersByTimeAsync(120_000);
        expect([peer.upgrades, getConnectionState()]).toEqual([1, "disconnected"]);
        expect(states.map((s) => s.state)).toEqual(["connecting", "disconnected"]);
      },
    ],
    [
      "a request during a 16 s reconnect wait cancels it and connects at once; a failed one arms nothing",
      async () => {
        fakeTimers();
        await connect();
        peer.refuseSessions = true;
        peer.closeSessions();
        // Four failed attempts after the loss: the fifth pause is the 16-second one.
        await failedAttemptDelays(4);
        const waiting = states.at(-1)!.at;
        peer.refuseSessions = false;
        const answered = request("team_list");
        const held = await withClock(peer.nextRequest("team_list"));
        expect(Date.now() - waiting).toBeLessThan(1_000);
        held.answer({ type: "team_list", teams: [] });
        expect(await answered).toMatchObject({ type: "team_list", teams: [] });
        expect(peer.sessions.filter((s) => s.open)).toHaveLength(1);

        // The same from a wait whose connect fails: the growth was reset, nothing is armed after it.
        peer.refuseSessions = true;
        peer.closeSessions();
        await failedAttemptDelays(4);
        const before = peer.upgrades;
        await expect(withClock(request("team_list"))).rejects.toThrow("WebSocket not connected");
        expect(peer.upgrades).toBe(before + 1);
        await eventually(() => lastState() === "disconnected");
        expect(vi.getTimerCount()).toBe(0);
      },
    ],
    [
      "reconnect pauses after a loss grow 1, 2, 4, 8, 16 s, then stay at 30 s; an open resets them",
      async () => {
        fakeTimers();
        await connect();
        peer.refuseSessions = true;
        peer.closeSessions();
        const delays = await failedAttemptDelays(7);
        const bases = [1_000, 2_000, 4_000, 8_000, 16_000, 30_000, 30_000];
        expect(delays.map((d, i) => within25(d, bases[i]!))).toEqual(bases.map(() => true));

        peer.refuseSessions = false;
        await runUntilState("connected");
        peer.refuseSessions = true;
        peer.closeSessions();
        const [afterOpen] = await failedAttemptDelays(1);
        expect(within25(afterOpen!, 1_000)).toBe(true);
      },
    ],
    [
      "two requests answered in reverse order each complete with their own frame",
      async () => {
        const first = request("team_list");
        const second = request("team_members", { team_id: "team-1" });
        const a = await peer.nextRequest("team_list");
        const b = await peer.nextRequest("team_members");
        b.answer({ type: "team_members", members: [{ user_id: "u-2" }] });
        a.answer({ type: "team_list", teams: [{ id: "team-1" }] });
        expect(await second).toEqual({ type: "team_members", members: [{ user_id: "u-2" }], request_id: "req_2" });
        expect(await first).toEqual({ type: "team_list", teams: [{ id: "team-1" }], request_id: "req_1" });
        // Type and id first, then the payload's own fields at the top level.
        expect(peer.requests.map((f) => Object.entries(f))).toEqual([
          [["type", "team_list"], ["request_id", "req_1"]],
          [["type", "team_members"], ["request_id", "req_2"], ["team_id", "team-1"]],
        ]);
      },
    ],
    [
      "an error answer fails with its message and carries its further fields",
      async () => {
        const deleting = request("team_delete", { team_id: "team-1" }, 15_000);
        (await peer.nextRequest("team_delete")).fail("open_tasks", { count: 3 });
        const failure = await deleting.catch((e: unknown) => e);
        expect(failure).toBeInstanceOf(CloudRequestError);
        expect((failure as CloudRequestError).message).toBe("open_tasks");
        expect((failure as CloudRequestError).frame.count).toBe(3);
      },
    ],
    [
      "a push without a request id reaches the handlers of its type only, in registration order",
      async () => {
        const heard: string[] = [];
        onPush("team_changed", (f) => heard.push(`first ${String(f.team_id)}`));
        const removeSecond = onPush("team_changed", () => heard.push("second"));
        onPush("task_changed", () => heard.push("task"));
        const pending = watch(request("team_list"));
        const held = await peer.nextRequest("team_list");
        peer.push({ type: "team_changed", team_id: "team-1" });
        await eventually(() => heard.length === 2);
        expect(heard).toEqual(["first team-1", "second"]);
        expect(pending.settled).toBe(false);
        removeSecond();
        peer.push({ type: "team_changed", team_id: "team-2" });
        held.answer({ type: "team_list", teams: [] });
        await pending.promise;
        expect(heard).toEqual(["first team-1", "second", "first team-2"]);
      },
    ],
    [
      "an answer after its request timed out is a push of its type: dropped without handlers",
      async () => {
        await connect();
        fakeTimers();
        const late = request("team_list", {}, 15_000);
        const failure = expect(late).rejects.toThrow(/^Request timeout: team_list$/);
        const held = await peer.nextRequest("team_list");
        await vi.advanceTimersByTimeAsync(15_000);
        await failure;
        held.answer({ type: "team_list", teams: ["late"] });
        // The next request on the session gets its own answer, not the late one.
        const next = request("team_members", { team_id: "t" });
        (await peer.nextRequest("team_members")).answer({ type: "team_members", members: [] });
        expect(await next).toMatchObject({ request_id: "req_2", members: [] });

        const pushed: CloudFrame[] = [];
        onPush("team_list", (f) => pushed.push(f));
        const again = request("team_list", {}, 15_000);
        const againFailure = expect(again).rejects.toThrow("Request timeout: team_list");
        const heldAgain = await peer.nextRequest("team_list");
        await vi.advanceTimersByTimeAsync(15_000);
        await againFailure;
        heldAgain.answer({ type: "team_list", teams: ["late"] });
        await eventually(() => pushed.length === 1);
        expect(pushed[0]).toEqual({ type: "team_list", teams: ["late"], request_id: "req_3" });
      },
    ],
    [
      "disconnect fails pending requests with Disconnected and does not reconnect; a later session does",
      async () => {
        await connect();
        fakeTimers();
        const pending = request("team_list");
        await peer.nextRequest("team_list");
        disconnect();
        await expect(pending).rejects.toThrow(/^Disconnected$/);
        expect(getConnectionState()).toBe("disconnected");
        await vi.advanceTimersByTimeAsync(120_000);
        expect(peer.upgrades).toBe(1);

        await connect();
        peer.closeSessions();
        await eventually(() => lastState() === "reconnecting");
        await runUntilState("connected");
        expect(peer.upgrades).toBe(3);
      },
    ],
    [
      "a session closed with requests pending fails them with WebSocket closed",
      async () => {
        const pending = request("team_list");
        await peer.nextRequest("team_list");
        peer.closeSessions();
        await expect(pending).rejects.toThrow(/^WebSocket closed$/);
        await eventually(() => lastState() === "reconnecting");
        expect(states.map((s) => s.state)).toEqual(["connecting", "connected", "disconnected", "reconnecting"]);
      },
    ],
    [
      "the address carries the encoded cloud user id, set before the open",
      async () => {
        await connect();
        setWsDarivUserId("u 1/ä&x=y");
        forceReconnect();
        await eventually(() => peer.sessions.length === 2 && peer.sessions[1]!.open);
        expect(peer.sessions.map((s) => [s.url, s.user])).toEqual([
          ["/ws", null],
          [`/ws?dariv_user=${encodeURIComponent("u 1/ä&x=y")}`, "u 1/ä&x=y"],
        ]);
      },
    ],
    [
      "the auth frame is the first after every open, ahead of what the connection listeners send",
      async () => {
        localStorage.setItem("dariv_token", "tok-1");
        setWsDarivUserId("u-1");
        onConnectionChange((state) => {
          if (state === "connected") void request("task_list", { since: "" }).catch(() => undefined);
        });
        await connect();
        await eventually(() => peer.sessions[0]!.frames.length >= 3);
        forceReconnect();
        await eventually(() => peer.sessions.length === 2 && peer.sessions[1]!.frames.length >= 3);
        for (const session of peer.sessions) {
          expect(session.frames[0]).toEqual({ type: "auth", token: "tok-1" });
          expect(session.frames.map((f) => f.type).sort()).toEqual(["auth", "heartbeat", "task_list"]);
        }
        // Without a token no auth frame is sent at all.
        localStorage.removeItem("dariv_token");
        setWsDarivUserId(null);
        forceReconnect();
        await eventually(() => peer.sessions.length === 3 && peer.sessions[2]!.frames.length >= 1);
        // Nor a heartbeat without a user.
        expect(peer.sessions[2]!.frames.map((f) => f.type)).toEqual(["task_list"]);
        expect(peer.auths).toEqual(["tok-1", "tok-1"]);
      },
    ],
    [
      "a frame that is not JSON is logged and dropped; the session carries on",
      async () => {
        const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
        const pending = request("team_list");
        const held = await peer.nextRequest("team_list");
        held.session.send("{not json");
        await eventually(() => errors.mock.calls.length === 1);
        expect(errors.mock.calls[0]).toEqual(["[cloud] Invalid JSON from server:", "{not json"]);
        held.answer({ type: "team_list", teams: [] });
        expect(await pending).toMatchObject({ type: "team_list" });
      },
    ],
    [
      "concurrent connects share one socket; without a configured origin nothing is sent",
      async () => {
        await Promise.all([connect(), connect(), connect()]);
        expect(peer.upgrades).toBe(1);
        expect(await connect()).toBeUndefined();
        disconnect();

        vi.stubEnv("VITE_CLOUD_ORIGIN", "");
        await expect(connect()).rejects.toThrow(/^WebSocket connection failed$/);
        vi.stubEnv("VITE_CLOUD_ORIGIN", "http://cloud.example.org");
        await expect(connect()).rejects.toThrow(/^WebSocket connection failed$/);
        expect(peer.upgrades).toBe(1);
      },
    ],
    [
      "a refused first connect fails with WebSocket connection failed and is not retried",
      async () => {
        fakeTimers();
        peer.refuseSessions = true;
        await expect(connect()).rejects.toThrow(/^WebSocket connection failed$/);
        await eventually(() => lastState() === "disconnected");
        await vi.advanceTimersByTimeAsync(120_000);
        expect(peer.upgrades).toBe(1);
      },
    ],
  ];

  it.each(cases)("%s", async (_, run) => run(), 60_000);
});

describe("reconnect pauses", () => {
  it.each([
    [0, 1_000],
    [1, 2_000],
    [2, 4_000],
    [3, 8_000],
    [4, 16_000],
    [5, 30_000],
    [9, 30_000],
  ])("after %i attempts the pause is %i ms within ±25 %%", (attempts, base) => {
    const random = vi.spyOn(Math, "random");
    random.mockReturnValue(0);
    expect(reconnectDelay(attempts)).toBe(base * 0.75);
    random.mockReturnValue(0.999999);
    expect(reconnectDelay(attempts)).toBe(Math.round(base * (0.75 + 0.999999 * 0.5)));
    random.mockReturnValue(0.5);
    expect(reconnectDelay(attempts)).toBe(base);
  });
});

describe("the heartbeat after an open", () => {
  const host = (os: Record<string, unknown> | null) => ({ os, app: { name: "Dariv", version: "1.31.3", identifier: "app.dariv" } });

  it.each([
    ["linux", host({ platform: "linux", version: "6.1.0", arch: "x86_64" }), ["Linux", "6.1.0", "x86_64"]],
    ["Windows build 22631", host({ platform: "windows", version: "10.0.22631", arch: "x86_64" }), ["Windows 11", "10.0.22631", "x86_64"]],
    ["Windows build 19045", host({ platform: "windows", version: "10.0.19045", arch: "x86_64" }), ["Windows 10", "10.0.19045", "x86_64"]],
    ["Windows without a build", host({ platform: "windows", version: "10.0", arch: "aarch64" }), ["Windows 10", "10.0", "aarch64"]],
    ["macos", host({ platform: "macos", version: "14.5", arch: "aarch64" }), ["macOS 14.5", "14.5", "aarch64"]],
    ["another system", host({ platform: "freebsd", version: "14.1", arch: "x86_64" }), ["freebsd", "14.1", "x86_64"]],
    ["no host answer", host(null), [navigator.platform, "", ""]],
  ] as const)("describes %s for the service", async (_, answers, [platform, version, arch]) => {
    // Fresh modules: the host's system description is read once per page.
    vi.resetModules();
    const { setBridgeForTests } = await import("../../host");
    const { FakeBridge } = await import("../../host/fakeBridge");
    const fresh = await import("./cloudSocket");
    const bridge = new FakeBridge().handle("plugin:app|info", () => answers.app);
    bridge.handle("plugin:os|info", () => {
      if (!answers.os) throw "os info unavailable";
      return { family: "unix", type: "x", locale: "sv-SE", exeExtension: "", ...answers.os };
    });
    setBridgeForTests(bridge);
    fresh.resetCloudSocketForTests(wsClient);
    fresh.setCloudAccountCountReader(() => 3);
    fresh.setWsDarivUserId("u-7");
    try {
      await fresh.connect();
      await peer.until(() => peer.heartbeats.length === 1);
      expect(peer.heartbeats[0]).toEqual({
        type: "heartbeat",
        dariv_user_id: "u-7",
        app_version: "1.31.3",
        account_count: 3,
        os_platform: platform,
        os_version: version,
        os_arch: arch,
        webview_version: webviewVersion(navigator.userAgent),
        locale: navigator.language,
      });
      // Once per session: nothing more follows on it.
      expect(peer.sessions[0]!.frames.map((f) => f.type)).toEqual(["heartbeat"]);
    } finally {
      fresh.resetCloudSocketForTests();
    }
  });

  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.4.2 Chrome/102.0.5005.177 Safari/537.36", "102.0.5005.177"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.2210.91", "120.0.2210.91"],
    ["Mozilla/5.0 (linux) AppleWebKit/537.36 (KHTML, like Gecko) jsdom/29.0.1", ""],
  ])("reads the engine version of %s as %j", (agent, version) => {
    expect(webviewVersion(agent)).toBe(version);
  });
});
