import { getAccount } from "../core/accounts/accounts";
import { getDb } from "../core/db/database";
import { splitSqlStatements } from "../core/db/splitSqlStatements";
import { getSetting } from "../core/settings/settings";
import { useAccountStore } from "../stores/accountStore";

/** The setting that turns the console helper on in a release build. */
export const DIAGNOSE_SETTING = "developer_diagnostics";

const NO_ACCOUNT = "Inget aktivt konto.";
const NOT_AVAILABLE = "Inte tillgängligt i den här versionen.";

function activeAccountId(): string {
  const id = useAccountStore.getState().activeAccountId;
  if (!id) throw new Error(NO_ACCOUNT);
  return id;
}

// The helper is for reading only: one statement, and that statement a SELECT. A second statement
// after a semicolon, or a WITH that ends in an UPDATE, would turn a look into a change.
export function isSingleSelect(query: string): boolean {
  const statements = splitSqlStatements(query);
  if (statements.length !== 1) return false;
  const text = statements[0]!.replace(/^(\s+|--[^\n]*\n?|\/\*[\s\S]*?\*\/)+/, "");
  return /^select\b/i.test(text);
}

function base64UrlDecode(segment: string): string {
  const padded = segment.replace(/-/g, "+").replace(/_/g, "/") + "===".slice((segment.length + 3) % 4);
  const bytes = Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
  return new TextDecoder().decode(bytes);
}

export type TokenClaims =
  | { scp: unknown; aud: unknown; exp: string | null; tid: unknown }
  | { error: "No access_token on account" | "Not a JWT" | "JWT payload segment missing" };

/** The claims that explain a refused call; never the token itself. */
export function tokenClaims(accessToken: string | null): TokenClaims {
  if (!accessToken) return { error: "No access_token on account" };
  const parts = accessToken.split(".");
  if (parts.length < 2) return { error: "Not a JWT" };
  if (!parts[1]) return { error: "JWT payload segment missing" };
  const payload = JSON.parse(base64UrlDecode(parts[1])) as Record<string, unknown>;
  const exp = typeof payload.exp === "number" ? new Date(payload.exp * 1000).toISOString() : null;
  return { scp: payload.scp, aud: payload.aud, exp, tid: payload.tid };
}

export const diagnose = {
  async sql(query: string, params: unknown[] = []): Promise<unknown[]> {
    activeAccountId();
    if (!isSingleSelect(query)) throw new Error("Only a single SELECT statement is allowed.");
    const rows = await (await getDb()).select(query, params);
    console.table(rows);
    return rows;
  },
  async checkToken(): Promise<TokenClaims> {
    const account = await getAccount(activeAccountId());
    if (!account) throw new Error("Kontot hittades inte.");
    const claims = tokenClaims(account.access_token);
    console.log("[diagnose]", claims);
    return claims;
  },
  // These need the categorisation, AI and Graph services, which this build does not carry yet.
  async thread(): Promise<never> {
    activeAccountId();
    throw new Error(NOT_AVAILABLE);
  },
  async findBySubject(): Promise<never> {
    activeAccountId();
    throw new Error(NOT_AVAILABLE);
  },
  async reclassify(): Promise<never> {
    activeAccountId();
    throw new Error(NOT_AVAILABLE);
  },
  async status(): Promise<never> {
    activeAccountId();
    throw new Error(NOT_AVAILABLE);
  },
  async listSent(): Promise<never> {
    activeAccountId();
    throw new Error(NOT_AVAILABLE);
  },
  async recall(): Promise<never> {
    activeAccountId();
    throw new Error(NOT_AVAILABLE);
  },
  async recallRaw(): Promise<never> {
    activeAccountId();
    throw new Error(NOT_AVAILABLE);
  },
};

declare global {
  interface Window {
    __darivDiagnose?: typeof diagnose;
  }
}

/**
 * Puts the helper on the window in development builds, or when the user turned it on: it reads
 * the mail database, so a release build does not offer it to anything running in the page.
 */
export async function installDiagnostics(dev: boolean = import.meta.env.DEV): Promise<boolean> {
  let enabled = dev;
  if (!enabled) enabled = (await getSetting(DIAGNOSE_SETTING).catch(() => null)) === "true";
  if (enabled) window.__darivDiagnose = diagnose;
  return enabled;
}
