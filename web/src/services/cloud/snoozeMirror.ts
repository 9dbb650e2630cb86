/**
 * The snooze mirror's connection to the cloud service: requests go through the client, the
 * service's "snooze_expired" pushes wake threads here, and every (re)connection flushes the
 * outbox and then compares the local snoozes with the service's.
 */
import { applySnoozeExpired, setSnoozeRemote, startFlushAndHydrate } from "../../core/snooze/snooze";
import { getConnectionState, onConnectionChange, onPush, request } from "./cloudSocket";

let started = false;

/** Starts the mirror once per window; later calls do nothing. Its listeners live as long as the window. */
export function startSnoozeSync(): void {
  if (started) return;
  started = true;
  setSnoozeRemote((type, fields) => request(type, fields));
  onPush("snooze_expired", applySnoozeExpired);
  onConnectionChange((state) => {
    if (state === "connected") startFlushAndHydrate();
  });
  if (getConnectionState() === "connected") startFlushAndHydrate();
}

/** Test seam: the next start registers again, as in a fresh window. */
export function resetSnoozeSyncForTests(): void {
  started = false;
  setSnoozeRemote(null);
}
