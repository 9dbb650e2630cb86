import { describe, expect, it } from "vitest";
import { statusLineFor } from "./syncStatusText";

describe("status line", () => {
  it.each([
    [["syncing", { phase: "messages", current: 3, total: 40 }], { text: "Syncing: 3/40 messages" }],
    [["syncing", { phase: "labels", current: 0, total: 0 }], { text: "Syncing labels..." }],
    [["syncing", { phase: "threads", current: 5, total: 9 }], { text: "Building threads... (5/9)" }],
    [["syncing", { phase: "inbox_ready", current: 50, total: 50 }], { text: "Inbox: 50 messages loaded...", syncDone: true }],
    [["syncing", { phase: "contacts", current: 1, total: 2 }], {}],
    [["syncing"], { text: "Syncing..." }],
    [["done"], { text: "Sync complete", clearAfterMs: 2000 }],
    [["error", undefined, "connection timed out"], { text: "Sync failed: Connection timed out — check your internet or server settings", clearAfterMs: 8000, syncDone: true }],
    [["error"], { text: "Sync failed", clearAfterMs: 8000, syncDone: true }],
  ] as const)("%j → %j", (args, update) => {
    expect(statusLineFor(...(args as unknown as Parameters<typeof statusLineFor>))).toEqual(update);
  });
});
