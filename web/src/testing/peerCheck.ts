/**
 * The peer files' global setup. Under CI every real peer must be there: locally a file whose peer
 * is missing skips its cases with a warning, but under CI (`CI=true`) that would pass a run that
 * tested nothing of the host, so the run fails before any file starts, naming what is missing.
 * Then it offers the Chromium the workers share.
 */
import type { TestProject } from "vitest/node";
import { dovecotUnavailable } from "./dovecotPeer";
import { hostdMissing } from "./hostdBridge";
import { chromiumPath, hasChromium } from "./pageBundle";
import { RADICALE, radicaleAvailable } from "./radicalePeer";
import { startChromiumBroker } from "./sharedChromium";

/** What is missing for the peer files, each with how to get it; empty when everything is there. */
export function missingPeers(): string[] {
  const missing: string[] = [];
  const hostd = hostdMissing();
  if (hostd) missing.push(hostd);
  const dovecot = dovecotUnavailable();
  if (dovecot) missing.push(`Dovecot cannot run: ${dovecot}; install it with scripts/setup`);
  if (!hasChromium) missing.push(`Chromium not found at ${chromiumPath}; install it with scripts/setup or name it in $CHROMIUM`);
  if (!radicaleAvailable()) missing.push(`Radicale not found at ${RADICALE}; install it with scripts/setup`);
  return missing;
}

const underCi = (value = process.env.CI) => value !== undefined && value !== "" && value !== "0" && value.toLowerCase() !== "false";

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  const missing = underCi() ? missingPeers() : [];
  if (missing.length > 0) throw new Error(`CI runs every peer-backed test, but:\n- ${missing.join("\n- ")}`);
  const chromium = await startChromiumBroker();
  project.provide("chromiumBroker", chromium.url);
  return chromium.close;
}
