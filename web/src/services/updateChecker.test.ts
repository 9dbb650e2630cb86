/**
 * The update checker against a scripted update service on the bridge (the host's updater itself,
 * with signed packages over HTTPS, is tested in the host's own tests), recording what reaches the
 * host's log.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "../host/fakeBridge";
import { setBridgeForTests } from "../host";
import {
  checkForUpdateNow,
  getAvailableUpdate,
  installUpdate,
  resetUpdateCheckerForTests,
  setUpdateCallback,
  startUpdateChecker,
  stopUpdateChecker,
} from "./updateChecker";

const RELEASE = { version: "1.32.0", currentVersion: "1.31.3", body: "Snabbare sökning", date: null };

interface Script {
  check?: () => unknown;
  checkpoint?: () => unknown;
  install?: () => unknown;
}

function service(script: Script = {}) {
  const fake = new FakeBridge()
    .handle("plugin:updater|check", () => (script.check ? script.check() : RELEASE))
    .handle("db_wal_checkpoint", () => (script.checkpoint ? script.checkpoint() : "WAL checkpoint: busy=0, log=0 pages, checkpointed=0 pages"))
    .handle("plugin:updater|download_and_install", () => (script.install ? script.install() : null));
  setBridgeForTests(fake);
  return {
    fake,
    names: () => fake.calls.map((c) => c.name),
    logLines: () =>
      fake.calls.filter((c) => c.name === "log_frontend_event").map((c) => {
        const { level, message } = c.args as { level: string; message: string };
        return `${level} ${message}`;
      }),
  };
}

beforeEach(() => resetUpdateCheckerForTests());
afterEach(() => {
  stopUpdateChecker();
  localStorage.clear();
});

describe("a check", () => {
  it.each([
    ["signed out: no Authorization", null, []],
    ["signed in: the bearer token", "tok-123", [["Authorization", "Bearer tok-123"]]],
  ])("%s", async (_case, token, headers) => {
    if (token) localStorage.setItem("dariv_token", token);
    const { fake } = service();
    expect(await checkForUpdateNow()).toEqual({ version: "1.32.0", body: "Snabbare sökning" });
    expect(fake.calls[0]?.args).toEqual({ headers });
  });

  it("keeps a found update when a later check finds none, and calls back for every check that finds it", async () => {
    let answer: unknown = RELEASE;
    service({ check: () => answer });
    const found = vi.fn();
    setUpdateCallback(found);
    await checkForUpdateNow();
    await checkForUpdateNow();
    expect(found).toHaveBeenCalledTimes(2);
    expect(found).toHaveBeenLastCalledWith({ version: "1.32.0", body: "Snabbare sökning" });
    answer = null;
    expect(await checkForUpdateNow()).toEqual({ version: "1.32.0", body: "Snabbare sökning" });
    expect(found).toHaveBeenCalledTimes(2);
    expect(getAvailableUpdate()).toEqual({ version: "1.32.0", body: "Snabbare sökning" });
  });

  it("logs a failing check to the host and fails, remembering nothing", async () => {
    const { logLines } = service({
      check: () => {
        throw "could not fetch the update manifest: Could not resolve host";
      },
    });
    await expect(checkForUpdateNow()).rejects.toBe("could not fetch the update manifest: Could not resolve host");
    expect(logLines()).toEqual(["warn update-check misslyckades: could not fetch the update manifest: Could not resolve host"]);
    expect(getAvailableUpdate()).toBeNull();
  });

  it("runs the job's first check at once and logs its failure under the job's name", async () => {
    service({
      check: () => {
        throw "offline";
      },
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    startUpdateChecker();
    startUpdateChecker();
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith("[update-checker] check failed:", "offline"));
    expect(error).toHaveBeenCalledTimes(1);
  });
});

describe("installUpdate", () => {
  it("without a found update rejects and calls nothing", async () => {
    const { names } = service();
    await expect(installUpdate()).rejects.toThrow("No update available");
    expect(names()).toEqual([]);
  });

  it.each([
    [
      "installs and restarts",
      {},
      null,
      ["info update 1.32.0: laddar ner och installerar", "info update 1.32.0: installerad, startar om"],
      true,
    ],
    [
      "goes on after a failing checkpoint",
      {
        checkpoint: () => {
          throw "wal_checkpoint: database is locked";
        },
      },
      null,
      [
        "warn update 1.32.0: WAL-checkpoint fore installation misslyckades: wal_checkpoint: database is locked",
        "info update 1.32.0: laddar ner och installerar",
        "info update 1.32.0: installerad, startar om",
      ],
      true,
    ],
    [
      "stops after a failing install and keeps the update",
      {
        install: () => {
          throw "signature verification failed";
        },
      },
      "signature verification failed",
      ["info update 1.32.0: laddar ner och installerar", "error update 1.32.0: installation misslyckades: signature verification failed"],
      false,
    ],
  ])("%s", async (_case, script, failure, lines, restarted) => {
    const { names, logLines } = service(script as Script);
    await checkForUpdateNow();
    const install = installUpdate();
    if (failure) await expect(install).rejects.toBe(failure);
    else await install;
    expect(logLines()).toEqual(lines);
    expect(names().filter((n) => n !== "log_frontend_event")).toEqual([
      "plugin:updater|check",
      "db_wal_checkpoint",
      "plugin:updater|download_and_install",
      ...(restarted ? ["plugin:process|restart"] : []),
    ]);
    expect(getAvailableUpdate()).toEqual({ version: "1.32.0", body: "Snabbare sökning" });
  });
});
