import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPeriodicJob, jobSwitch, type JobTimers } from "./periodicJob";

describe("createPeriodicJob", () => {
  let errors: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    vi.useFakeTimers();
    errors = vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("logs a failing run under its own name at every interval and keeps going", async () => {
    const failure = new Error("db locked");
    const work = vi.fn().mockRejectedValueOnce(failure).mockRejectedValueOnce(failure);
    // A work that throws before it is even a promise fails the same way.
    work.mockImplementationOnce(() => {
      throw failure;
    });
    const job = createPeriodicJob("Snooze", work, 15_000);
    job.start();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(errors.mock.calls).toEqual([
      ["[Snooze] check failed:", failure],
      ["[Snooze] check failed:", failure],
      ["[Snooze] check failed:", failure],
    ]);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(work).toHaveBeenCalledTimes(4);
    expect(errors).toHaveBeenCalledTimes(3);
    job.stop();
  });

  it("runs at once on start, every 60 000 ms without an interval, and not after stop", async () => {
    const work = vi.fn().mockResolvedValue(undefined);
    const job = createPeriodicJob("FollowUp", work);
    job.start();
    expect(work).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(work).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(work).toHaveBeenCalledTimes(2);
    job.stop();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(work).toHaveBeenCalledTimes(2);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("keeps one timer however often it is started or stopped", async () => {
    const timers: JobTimers & { live: Set<number> } = {
      live: new Set(),
      setInterval(callback, ms) {
        const handle = setInterval(callback, ms) as unknown as number;
        this.live.add(handle);
        return handle;
      },
      clearInterval(handle) {
        this.live.delete(handle as number);
        clearInterval(handle as number);
      },
    };
    const work = vi.fn().mockResolvedValue(undefined);
    const job = createPeriodicJob("Bundle", work, 1000, timers);
    job.stop();
    job.start();
    job.start();
    expect(timers.live.size).toBe(1);
    expect(work).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(work).toHaveBeenCalledTimes(2);
    job.stop();
    job.stop();
    expect(timers.live.size).toBe(0);
    job.start();
    expect(work).toHaveBeenCalledTimes(3);
    expect(timers.live.size).toBe(1);
    job.stop();
  });

  it("skips the ticks that come while a run is still under way", async () => {
    let finish = () => {};
    let active = 0;
    let mostAtOnce = 0;
    const work = vi.fn(async () => {
      active += 1;
      mostAtOnce = Math.max(mostAtOnce, active);
      await new Promise<void>((resolve) => {
        finish = resolve;
      });
      active -= 1;
    });
    const job = createPeriodicJob("QueueProcessor", work, 30_000);
    job.start();
    await vi.advanceTimersByTimeAsync(95_000);
    expect(work).toHaveBeenCalledTimes(1);
    finish();
    // The run ended between ticks: the next one comes at the next interval, not at once.
    await vi.advanceTimersByTimeAsync(0);
    expect(work).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(25_000);
    expect(work).toHaveBeenCalledTimes(2);
    // Stopped during a run: that run still ends, and nothing follows.
    job.stop();
    finish();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(work).toHaveBeenCalledTimes(2);
    expect(active).toBe(0);
    expect(mostAtOnce).toBe(1);
  });

  it("tells when the run under way has finished, and a switch's stop waits for it", async () => {
    let finish!: () => void;
    const work = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const job = jobSwitch("Bundle", work, 60_000);
    let stopped = false;
    await job.stop();
    job.start();
    job.start();
    const stopping = job.stop().then(() => (stopped = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(stopped).toBe(false);
    finish();
    await stopping;
    expect(work).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(work).toHaveBeenCalledTimes(1);

    const plain = createPeriodicJob("Reminder", () => Promise.resolve(), 30_000);
    await plain.idle();
  });
});
