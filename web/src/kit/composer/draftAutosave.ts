/**
 * PLACEHOLDER for the classic composer's server-draft autosave, which watches `useComposerStore`.
 * Until the real autosave is wired in here these do nothing; the composer already starts, stops
 * and flushes it at the right moments. `flushDraftAutosave` runs a save still waiting for its
 * quiet period at once, so an edit made just before the panel closes is not lost.
 */

export function startDraftAutosave(_accountId: string): void {}

export function stopDraftAutosave(): void {}

export function flushDraftAutosave(): Promise<void> {
  return Promise.resolve();
}
