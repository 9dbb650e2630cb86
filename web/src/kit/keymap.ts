/**
 * Placeholder for the keyboard map store, which a later change replaces. Until then there are no
 * shortcut overrides to merge: loading has nothing to do.
 */
export async function loadKeyMap(): Promise<void> {}
