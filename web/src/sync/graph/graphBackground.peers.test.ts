/**
 * The paced background work of Microsoft 365 accounts against the Graph peer through
 * `dariv-hostd`, on fake timers: the inbox body back-fill and the out-of-office watchdog.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getDb } from "../../core/db/database";
import { isUserBusy } from "../../core/userActivity";
import { hostdMissing } from "../../testing/hostdBridge";
import { ACCOUNT, rows, useGraphAccount } from "./__fixtures__/graphHarness";
import { graphInitialSync } from "./graphSync";
import { backfillInboxBodies } from "./inboxBodyBackfill";
import { oofWatchdogIdleForTests, startOofWatchdog, stopOofWatchdog } from "./oofWatchdog";

// Whether the user is busy is what a peer cannot be made to say.
vi.mock("../../core/userActivity", () => ({ isUserBusy: vi.fn(() => false) }));

const PACING = new Set([50, 300]);
// Real requests to the peer finish when a machine shared with other test runs gets to them.
const LOADED = { timeout: 15_000 };

/**
 * Runs `work` on fake timers and answers its result with the pacing waits it asked for, in order.
 * The clock moves only by those waits, so the host's own request timers never come due while
 * real requests are under way.
 */
async function onFakeTimers<T>(work: () => Promise<T>): Promise<{ value: T; waits: number[] }> {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  const waits: number[] = [];
  const due: number[] = [];
  const fake = globalThis.setTimeout;
  vi.spyOn(globalThis, "setTimeout").mockImplementation(((fn: () => void, ms?: number) => {
    if (ms !== undefined && PACING.has(ms)) {
      waits.push(ms);
      due.push(ms);
    }
    return fake(fn, ms);
  }) as typeof setTimeout);
  try {
    let settled = false;
    const running = work().finally(() => {
      settled = true;
    });
    while (!settled) {
      const next = due.shift();
      if (next !== undefined) await vi.advanceTimersByTimeAsync(next);
      else await new Promise((r) => setImmediate(r));
    }
    return { value: await running, waits };
  } finally {
    vi.useRealTimers();
  }
}

describe.skipIf(hostdMissing())("background work of Microsoft 365 accounts against the Graph peer", () => {
  const t = useGraphAccount();

  describe("the inbox body back-fill", () => {
    beforeEach(() => vi.mocked(isUserBusy).mockReset().mockReturnValue(false));

    async function inboxWithoutBodies(n: number): Promise<void> {
      const g = t.peer();
      for (let i = 0; i < n; i++) g.addMessage("inbox", { id: `m${String(i).padStart(3, "0")}` });
      g.addMessage("sentitems", { id: "sent" });
      await graphInitialSync(ACCOUNT, 365);
      await (await getDb()).execute("UPDATE messages SET body_html = NULL, body_text = NULL WHERE account_id = $1", [ACCOUNT]);
      g.requests.length = 0;
    }

    it("fetches the newest 200, one at a time, 50 ms after each, and says so once", async () => {
      await inboxWithoutBodies(205);
      const { value, waits } = await onFakeTimers(() => backfillInboxBodies(ACCOUNT));
      expect(value).toBe(200);
      expect(waits).toEqual(Array(200).fill(50));
      const fetched = t.peer().seen(/^GET \/me\/messages\/m\d+$/).map((r) => r.path.split("/")[3]);
      expect(fetched).toEqual(Array.from({ length: 200 }, (_, i) => `m${String(204 - i).padStart(3, "0")}`));
      expect(t.peer().timeline.filter((e) => /^GET \/me\/messages\/m\d+$/.test(e.line)).map((e) => e.event).join("")).toBe("startend".repeat(200));
      expect(t.events("dariv-bodies-ready")).toBe(1);
      expect((await rows("SELECT id FROM messages WHERE body_html IS NULL AND body_text IS NULL ORDER BY id")).map((r) => r.id)).toEqual([
        "m000", "m001", "m002", "m003", "m004", "sent",
      ]);
    }, 180_000);

    it("waits in 300 ms steps while the user is busy, skips a second run, and fetches nothing twice", async () => {
      await inboxWithoutBodies(2);
      t.peer().updateMessage("m000", { body: null });
      vi.mocked(isUserBusy).mockReturnValueOnce(true).mockReturnValueOnce(true);
      const { value, waits } = await onFakeTimers(async () => {
        const first = backfillInboxBodies(ACCOUNT);
        expect(await backfillInboxBodies(ACCOUNT)).toBe(0);
        return first;
      });
      expect(value).toBe(2);
      expect(waits).toEqual([300, 300, 50, 50]);
      expect(t.out.lines).toContain("[bodyBackfill] Already running — skipping");
      expect(await rows("SELECT body_html, body_text FROM messages WHERE id = 'm000'")).toEqual([{ body_html: "", body_text: "" }]);

      const again = await onFakeTimers(() => backfillInboxBodies(ACCOUNT));
      expect(again.value).toBe(0);
      expect(t.events("dariv-bodies-ready")).toBe(1);
    });
  });

  describe("the out-of-office watchdog", () => {
    beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "setInterval", "clearTimeout", "clearInterval"] }));
    afterEach(() => {
      stopOofWatchdog();
      vi.useRealTimers();
    });

    const settingsCalls = () => t.peer().seen((r) => r.path === "/me/mailboxSettings").map((r) => r.method);
    const scheduled = (endMs: number, timeZone = "UTC") => ({
      status: "scheduled",
      scheduledStartDateTime: { dateTime: "2026-01-01T00:00:00.0000000", timeZone },
      scheduledEndDateTime: { dateTime: new Date(endMs).toISOString().replace("Z", "0000"), timeZone },
    });

    /** Moves the fake clock, letting the pass's real requests finish. */
    async function advance(ms: number): Promise<void> {
      await vi.advanceTimersByTimeAsync(ms);
      await vi.waitFor(() => expect(t.peer().timeline.filter((e) => e.event === "start").length).toBe(t.peer().timeline.filter((e) => e.event === "end").length), LOADED);
      await new Promise((r) => setImmediate(r));
    }

    it.each<[string, Record<string, unknown>, string[], string]>([
      ["a scheduled reply whose end passed is disabled", scheduled(Date.now() - 60_000), ["GET", "PATCH"], "disabled"],
      ["one in a named zone whose end passed too", scheduled(Date.now() - 3 * 3_600_000, "W. Europe Standard Time"), ["GET", "PATCH"], "disabled"],
      ["one still running is left alone", scheduled(Date.now() + 3_600_000), ["GET"], "scheduled"],
      ["a reply that is always on is left alone", { status: "alwaysEnabled" }, ["GET"], "alwaysEnabled"],
    ])("%s", async (_name, setting, calls, status) => {
      t.peer().mailboxSettings = { automaticRepliesSetting: setting };
      startOofWatchdog();
      startOofWatchdog();
      await advance(4_999);
      expect(settingsCalls()).toEqual([]);
      await advance(1);
      await vi.waitFor(() => expect(settingsCalls()).not.toEqual([]), LOADED);
      await oofWatchdogIdleForTests();
      expect(settingsCalls()).toEqual(calls);
      expect((t.peer().mailboxSettings["automaticRepliesSetting"] as { status: string }).status).toBe(status);
    });

    it("checks again every 30 minutes until stopped, and goes on past a failing account", async () => {
      t.peer().answer("GET /me/mailboxSettings", { status: 500, body: { error: { code: "InternalServerError", message: "down" } } });
      startOofWatchdog();
      await advance(5_000);
      await vi.waitFor(() => expect(t.out.lines.some((l) => l.startsWith("[OOF watchdog] check failed for me@contoso.example"))).toBe(true), LOADED);
      await advance(1_800_000);
      await vi.waitFor(() => expect(settingsCalls()).toEqual(["GET", "GET"]), LOADED);
      stopOofWatchdog();
      await advance(1_800_000);
      expect(settingsCalls()).toEqual(["GET", "GET"]);
    });
  });
});
