/**
 * PLACEHOLDER for the local attachment cache, which arrives with the background services and
 * replaces this module in place. Until then nothing is cached, so every caller falls back to
 * the account's server.
 */

/** The bytes of a cached attachment file, given its path under the application-data folder. */
export function loadCachedAttachment(localPath: string): Promise<Uint8Array | null> {
  void localPath;
  return Promise.resolve(null);
}
