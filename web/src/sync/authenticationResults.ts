/**
 * The receiving server's sender-authentication verdicts, condensed from a message's headers into
 * the record the message views show as a badge (and warn on when it fails). Microsoft 365 and
 * Gmail mail both carry the standard Authentication-Results header; this reader serves both.
 */

export interface AuthVerdict {
  /** Lower case: the server's result word, or "unknown" when none was found. */
  result: string;
  detail: string | null;
}

export interface AuthResults {
  spf: AuthVerdict;
  dkim: AuthVerdict;
  dmarc: AuthVerdict;
  aggregate: "pass" | "fail" | "warning" | "unknown";
}

export interface NamedHeader {
  name: string;
  value: string;
}

const unknown = (): AuthVerdict => ({ result: "unknown", detail: null });

/** Folded header lines read as one line. */
const unfold = (value: string) => value.replace(/\r?\n\s*/g, " ");

// Not anchored to a word start on purpose: an ARC note ahead of the header's own clause is read
// first, as the receiving servers we see put their verdict for the hop there.
const clause = (method: string) => new RegExp(`${method}\\s*=\\s*(\\w+)(?:\\s*\\(([^)]*)\\))?`, "gi");

const verdictOf = (m: RegExpExecArray): AuthVerdict => ({
  result: (m[1] ?? "").toLowerCase(),
  detail: m[2] === undefined ? null : m[2].trim(),
});

function firstVerdict(value: string, method: string): AuthVerdict {
  const m = clause(method).exec(value);
  return m ? verdictOf(m) : unknown();
}

/** A signature that verifies is what counts, whichever of several came first. */
function dkimVerdict(value: string): AuthVerdict {
  const all = [...value.matchAll(clause("dkim"))].map((m) => verdictOf(m as RegExpExecArray));
  if (all.length === 0) return unknown();
  return all.find((v) => v.result === "pass") ?? (all[0] as AuthVerdict);
}

function aggregateOf(spf: string, dkim: string, dmarc: string): AuthResults["aggregate"] {
  if (dmarc === "pass") return "pass";
  const failed = (r: string) => r === "fail" || r === "hardfail";
  if (dmarc === "fail" || (failed(spf) && failed(dkim))) return "fail";
  if (spf === "unknown" && dkim === "unknown" && dmarc === "unknown") return "unknown";
  if (spf === "pass" && dkim === "pass" && dmarc === "unknown") return "pass";
  return "warning";
}

/** The verdicts of the first authentication header, or of Received-SPF alone; null when neither is there. */
export function parseAuthenticationResults(headers: readonly NamedHeader[]): AuthResults | null {
  const named = (name: string) => headers.find((h) => h.name.toLowerCase() === name);
  const auth = named("authentication-results") ?? named("arc-authentication-results");
  const receivedSpf = named("received-spf");
  if (!auth && !receivedSpf) return null;

  let spf = unknown();
  let dkim = unknown();
  let dmarc = unknown();
  if (auth) {
    const value = unfold(auth.value);
    spf = firstVerdict(value, "spf");
    dkim = dkimVerdict(value);
    dmarc = firstVerdict(value, "dmarc");
  } else if (receivedSpf) {
    const m = /^(\w+)(?:\s*\(([^)]*)\))?/.exec(unfold(receivedSpf.value).trim());
    if (m) spf = verdictOf(m);
  }
  return { spf, dkim, dmarc, aggregate: aggregateOf(spf.result, dkim.result, dmarc.result) };
}
