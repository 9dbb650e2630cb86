/**
 * Placeholder for the error reading of mail operations, which a later change replaces; until
 * then the host's own text is shown as it came.
 */
export function describeSyncError(error: string): string {
  return error;
}
