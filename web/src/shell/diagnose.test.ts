import { describe, expect, it } from "vitest";
import { setSetting } from "../core/settings/settings";
import { useSqliteHost } from "../testing/harness";
import { useAccountStore } from "../stores/accountStore";
import { runMigrations } from "../core/db/runMigrations";
import { diagnose, DIAGNOSE_SETTING, installDiagnostics, isSingleSelect, tokenClaims } from "./diagnose";

const b64url = (o: unknown) => Buffer.from(JSON.stringify(o)).toString("base64url");

describe("diagnostics helper", () => {
  it.each([
    ["SELECT 1", true],
    ["  -- look\n select * from accounts", true],
    ["/* c */ SELECT 1;", true],
    ["SELECT 1; DELETE FROM accounts", false],
    ["DELETE FROM accounts", false],
    ["WITH x AS (SELECT 1) DELETE FROM accounts", false],
    ["UPDATE settings SET value = 'x' -- SELECT", false],
    ["", false],
  ])("%j is a single SELECT: %s", (query, allowed) => {
    expect(isSingleSelect(query)).toBe(allowed);
  });

  it.each([
    [null, { error: "No access_token on account" }],
    ["opaque-token", { error: "Not a JWT" }],
    ["header..sig", { error: "JWT payload segment missing" }],
    [
      `h.${b64url({ scp: "Mail.Read", aud: "graph", exp: 1_800_000_000, tid: "t-1", upn: "x@y" })}.s`,
      { scp: "Mail.Read", aud: "graph", exp: "2027-01-15T08:00:00.000Z", tid: "t-1" },
    ],
  ])("reads token %s as %o, and never returns the token", (token, claims) => {
    expect(tokenClaims(token)).toEqual(claims);
  });

  it("fails every method without an active account", async () => {
    useAccountStore.setState({ accounts: [], activeAccountId: null });
    for (const method of Object.values(diagnose)) await expect((method as () => Promise<unknown>)()).rejects.toThrow("Inget aktivt konto.");
  });

  describe("on a database", () => {
    const host = useSqliteHost();

    it("is installed in a release build only when the setting turns it on", async () => {
      await runMigrations();
      delete window.__darivDiagnose;
      expect(await installDiagnostics(false)).toBe(false);
      expect(window.__darivDiagnose).toBeUndefined();
      await setSetting(DIAGNOSE_SETTING, "true");
      expect(await installDiagnostics(false)).toBe(true);
      expect(window.__darivDiagnose).toBe(diagnose);
    });

    it("runs a SELECT with parameters and refuses anything else before reaching the host", async () => {
      await runMigrations();
      useAccountStore.setState({ activeAccountId: "a1" });
      const rows = await diagnose.sql("SELECT $1 + 1 AS n", [41]);
      expect(rows).toEqual([{ n: 42 }]);
      const before = host().calls.length;
      await expect(diagnose.sql("SELECT 1; DROP TABLE accounts")).rejects.toThrow("Only a single SELECT");
      expect(host().calls.length).toBe(before);
    });
  });
});
